// The folder's images: the list with each one's state, opening one (its
// strokes and labels kept while the page is open), the saved labelling
// shown at once on reopening.
import * as api from "./api.js";
import { labelsForImage } from "./labels.js";
import { frameOf, publish, state } from "./state.js";
import { Strokes } from "./strokes.js";
import { say } from "./status.js";
import { cancelLabelling, paintStrokes, relabel, showStored } from "./labelling.js";
import { $, mode, ui } from "./ui.js";
import { installVideo, showVideoLabelling } from "./video.js";

export async function loadList() {
  const data = await api.getJSON("/api/images");
  state.images = data.images;
  state.video = data.video;
  if (state.video) showVideo();
  renderList();
  return data.images;
}

export function renderList() {
  const list = $("image-list");
  list.replaceChildren();
  for (const image of state.images) {
    const li = document.createElement("li");
    li.dataset.name = image.name;
    const title = document.createElement("span");
    title.textContent = image.name;
    const info = document.createElement("span");
    info.className = "state";
    const unsaved = state.kept.has(image.name) || (image.name === state.name && state.dirty);
    if (image.problem) {
      li.classList.add("unreadable");
      info.textContent = image.problem;
    } else {
      info.textContent = image.saved ? "strokes saved" + (unsaved ? ", unsaved changes" : "")
                                     : unsaved ? "unsaved strokes" : "no strokes";
    }
    li.dataset.state = image.problem ? "unreadable" : image.saved ? "saved" : "none";
    if (image.name === state.name) li.classList.add("current");
    li.append(title, info);
    if (!image.problem) li.addEventListener("click", () => openImage(image.name));
    list.append(li);
  }
}

export function step(direction) {
  const readable = state.images.filter((i) => !i.problem);
  if (!readable.length) return;
  const k = readable.findIndex((i) => i.name === state.name);
  const next = k < 0 ? 0 : Math.min(readable.length - 1, Math.max(0, k + direction));
  if (readable[next].name !== state.name) openImage(readable[next].name);
}

export function segmentationHint() {
  if (mode() !== "default" || state.segmentations) return "";
  return " | default mode without segmentation files: make them with segpyramid IMAGE 3, or use quality mode";
}

export async function openImage(name) {
  if (state.name && state.dirty) state.kept.set(state.name, { strokes: state.strokes, labels: state.labels });
  cancelLabelling();
  say("Opening " + name + " ...", "busy");
  let info, bitmap;
  try {
    // In quality mode the server prepares the live labelling meanwhile.
    info = await api.getJSON("/api/image/" + encodeURIComponent(name) +
                             (mode() === "quality" ? "?prepare=quality" : ""));
    bitmap = await createImageBitmap(await (await api.get("/api/pixels/" + encodeURIComponent(name))).blob());
  } catch (e) {
    say(name + ": " + e.message, "error");
    return;
  }
  state.name = name;
  state.result = null;
  state.shownKind = "none";
  state.savedShown = false;
  state.labelling = "idle";
  state.seq++;
  state.folderClasses = info.folder_classes || [];
  state.segmentations = info.segmentations;
  ui.view.setImage(bitmap, info.width, info.height);
  const kept = state.kept.get(name);
  state.kept.delete(name);
  if (kept) {
    ({ strokes: state.strokes, labels: state.labels } = kept);
    state.dirty = true;
  } else {
    // The image's own labels: its saved table, else its saved strokes'
    // colours, else two new ones. The frames of a video share theirs.
    const colours = info.strokes ? info.strokes.colours : [];
    if (state.video && state.labels) for (const c of info.classes || []) state.labels.ensure(c.colour, c.name);
    else state.labels = labelsForImage(info.classes || [], colours, state.folderClasses);
    state.strokes = new Strokes(info.width, info.height);
    state.dirty = false;
    state.savedIds = colours.map((c) => state.labels.idForColour(c));
    if (info.strokes) state.strokes.load(info.strokes.runs, state.savedIds);
  }
  ui.panel.show(state.labels, state.folderClasses);
  if (state.video) showFrame(name);
  const modeDefault = $("mode").querySelector('option[value="default"]');
  modeDefault.textContent = "default (" + info.segmentations + " segmentation file" +
    (info.segmentations === 1 ? "" : "s") + ")";
  paintStrokes();
  ui.view.paintOverlay(null);
  renderList();
  if (info.strokes_problem) say(name + ": " + info.strokes_problem, "error");
  else say(name + ": " + info.width + " x " + info.height + segmentationHint(), "idle");
  document.dispatchEvent(new Event("studio-opened"));
  if (!kept && info.saved_labelling) await showSaved(name, state.savedIds);
  else if (state.video && state.videoDone && !state.strokes.used().size) await showVideoLabelling(name);
  if (state.strokes.used().size && name === state.name) relabel("open");
  publish();
}

// Reopening: the saved labelling at once, then the live one replaces it.
async function showSaved(name, ids) {
  const pixels = state.strokes.width * state.strokes.height;
  let saved;
  try {
    saved = await api.savedLabelling(name, pixels);
  } catch (e) {
    return;
  }
  if (name !== state.name || state.result) return;
  state.savedShown = true;
  showStored(saved, ids, "saved");
  say(name + ": the saved labelling" + segmentationHint(), "ready");
}

// A video: the frame slider instead of walking a list of images.
function showVideo() {
  $("frame-control").hidden = false;
  installVideo(openImage);
  $("frame").max = String(state.images.length - 1);
  $("frame").addEventListener("input", () => {
    $("frame-number").textContent = String(state.video.first + Number($("frame").value));
  });
  $("frame").addEventListener("change", () => {
    const image = state.images[Number($("frame").value)];
    if (image && image.name !== state.name) openImage(image.name);
  });
}

function showFrame(name) {
  const k = frameOf(name) - state.video.first;
  $("frame").value = String(k);
  $("frame-number").textContent = frameOf(name) + " of " + state.video.first + "\u2013" +
    (state.video.first + state.video.count - 1);
}
