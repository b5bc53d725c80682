// The page: the folder's images, the label list, drawing on the canvas, the
// live labelling after every stroke and Save.
import * as api from "./api.js";
import { Labels } from "./labels.js";
import { Strokes } from "./strokes.js";
import { View } from "./view.js";

const $ = (id) => document.getElementById(id);
const status = $("status");
const view = new View($("canvas"));
const labels = new Labels($("label-list"), labelsChanged);

const state = {
  images: [],
  name: null,
  strokes: null,
  result: null,
  eraser: false,
  brush: 5,
  seq: 0,
  shown: 0,
  pending: null,      // AbortController of the running labelling request
  strokeEnd: 0,       // time the last stroke ended (performance.now())
  timings: [],        // [seconds from stroke end to labelling on screen, solver seconds]
  kept: new Map(),    // unsaved strokes of images opened before, by name
};

function say(text, kind = "idle") {
  status.textContent = text;
  status.dataset.state = kind;
}

function labelsChanged(what, message) {
  if (what === "error") return say(message, "error");
  if (!state.strokes) return;
  view.paintStrokes(state.strokes.markers, (id) => labels.colourOf(id));
  showResult();
}

// ---- images ----

async function loadList() {
  const data = await api.getJSON("/api/images");
  state.images = data.images;
  renderList();
  return data.images;
}

function renderList() {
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

function step(direction) {
  const readable = state.images.filter((i) => !i.problem);
  if (!readable.length) return;
  const k = readable.findIndex((i) => i.name === state.name);
  const next = k < 0 ? 0 : Math.min(readable.length - 1, Math.max(0, k + direction));
  if (readable[next].name !== state.name) openImage(readable[next].name);
}

async function openImage(name) {
  if (state.name && state.dirty) state.kept.set(state.name, state.strokes);
  if (state.pending) state.pending.abort();
  say("Opening " + name + " ...", "busy");
  let info;
  try {
    info = await api.getJSON("/api/image/" + encodeURIComponent(name));
  } catch (e) {
    say(name + ": " + e.message, "error");
    return;
  }
  const blob = await (await fetch("/api/pixels/" + encodeURIComponent(name), { credentials: "same-origin" })).blob();
  const bitmap = await createImageBitmap(blob);
  state.name = name;
  state.result = null;
  state.seq++;
  view.setImage(bitmap, info.width, info.height);
  const kept = state.kept.get(name);
  state.kept.delete(name);
  if (kept) {
    state.strokes = kept;
    state.dirty = true;
  } else {
    state.strokes = new Strokes(info.width, info.height);
    state.dirty = false;
    if (info.strokes) {
      const ids = info.strokes.colours.map((c) => labels.idForColour(c));
      state.strokes.load(info.strokes.runs, ids);
    }
    // A first image without saved strokes starts with two labels.
    while (labels.labels.length < 2 && !info.strokes) labels.add();
  }
  const modeDefault = $("mode").querySelector('option[value="default"]');
  modeDefault.textContent = "default (" + info.segmentations + " segmentation file" + (info.segmentations === 1 ? "" : "s") + ")";
  view.paintStrokes(state.strokes.markers, (id) => labels.colourOf(id));
  view.paintOverlay(null);
  renderList();
  if (info.strokes_problem) say(name + ": " + info.strokes_problem, "error");
  else say(name + ": " + info.width + " x " + info.height, "idle");
  if (state.strokes.used().size) relabel();
}

// ---- labelling ----

async function relabel() {
  if (!state.strokes) return;
  if (state.pending) state.pending.abort();
  const controller = new AbortController();
  state.pending = controller;
  const seq = ++state.seq;
  const name = state.name;
  const started = state.strokeEnd || performance.now();
  say("Labelling ...", "busy");
  let result;
  try {
    result = await api.label(name, { seq, mode: $("mode").value }, state.strokes.markers,
                             state.strokes.width * state.strokes.height, controller.signal);
  } catch (e) {
    if (e.name === "AbortError" || seq !== state.seq) return;
    state.pending = null;
    say("Labelling failed: " + e.message, "error");
    return;
  }
  if (seq !== state.seq || name !== state.name) return;
  state.pending = null;
  state.result = result;
  state.shownSeq = seq;
  state.strokes.remember($("mode").value, result);
  showResult();
  requestAnimationFrame(() => {
    const seconds = (performance.now() - started) / 1000;
    state.timings.push([seconds, result.seconds]);
    state.shown++;
    status.dataset.shown = String(state.shown);
    say("Labelling shown " + seconds.toFixed(2) + " s after the stroke (computed in " +
        result.seconds.toFixed(2) + " s)", "ready");
  });
}

function showResult() {
  view.paintOverlay(state.result, $("view").value, (id) => labels.colourOf(id), labels.selected);
}

function strokesChanged() {
  state.dirty = true;
  view.paintStrokes(state.strokes.markers, (id) => labels.colourOf(id));
  renderList();
  state.strokeEnd = performance.now();
  const known = state.strokes.cached($("mode").value);
  if (known) {
    cancelLabelling();
    state.result = known;
    state.shownSeq = ++state.seq;
    showResult();
    say("Labelling of these strokes shown again.", "ready");
  } else if (state.strokes.used().size) {
    relabel();
  } else {
    cancelLabelling();
    state.shownSeq = ++state.seq;
    state.result = null;
    showResult();
    say("No strokes.", "ready");
  }
}

// Undo and redo show the labelling that was shown for those strokes, when
// there was one, without computing it again.
function cancelLabelling() {
  if (state.pending) state.pending.abort();
  state.pending = null;
}

function undo() {
  if (state.strokes && state.strokes.undo()) strokesChanged();
}

function redo() {
  if (state.strokes && state.strokes.redo()) strokesChanged();
}

async function save() {
  if (!state.strokes) return;
  say("Saving ...", "busy");
  try {
    const answer = await api.save(state.name, { mode: $("mode").value, soft: $("soft").checked,
                                                colours: labels.colours() }, state.strokes.markers);
    state.dirty = false;
    const image = state.images.find((i) => i.name === state.name);
    if (image) image.saved = true;
    renderList();
    say("Saved " + answer.written.join(", "), "saved");
  } catch (e) {
    say("Save failed: " + e.message, "error");
  }
}

// ---- drawing, zoom and pan ----

const canvas = $("canvas");
let spaceDown = false;
let drag = null;

canvas.addEventListener("pointerdown", (e) => {
  if (!state.strokes) return;
  canvas.setPointerCapture(e.pointerId);
  if (e.button === 1 || spaceDown) {
    drag = { pan: true, x: e.clientX, y: e.clientY, id: e.pointerId };
    canvas.classList.add("panning");
    e.preventDefault();
    return;
  }
  if (e.button !== 0) return;
  const id = state.eraser ? 0 : labels.selected;
  if (!state.eraser && !id) return say("Add a label first.", "error");
  drag = { pan: false, id: e.pointerId };
  state.strokes.begin(id, state.brush);
  paintTo(e);
});

function paintTo(e) {
  const events = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
  for (const ev of events.length ? events : [e]) {
    const [x, y] = view.toImage(ev);
    const box = state.strokes.moveTo(x, y);
    if (box) view.paintStrokes(state.strokes.markers, (id) => labels.colourOf(id), box);
  }
}

canvas.addEventListener("pointermove", (e) => {
  if (!drag || drag.id !== e.pointerId) return;
  if (drag.pan) {
    view.panBy(e.clientX - drag.x, e.clientY - drag.y);
    drag.x = e.clientX;
    drag.y = e.clientY;
  } else {
    paintTo(e);
  }
});

function endDrag(e) {
  if (!drag || drag.id !== e.pointerId) return;
  const wasPan = drag.pan;
  drag = null;
  canvas.classList.remove("panning");
  if (!wasPan && state.strokes.end()) strokesChanged();
}
canvas.addEventListener("pointerup", endDrag);
canvas.addEventListener("pointercancel", endDrag);
canvas.addEventListener("wheel", (e) => {
  e.preventDefault();
  view.zoomAt(e, Math.exp(-e.deltaY * 0.0015));
}, { passive: false });
canvas.addEventListener("auxclick", (e) => e.preventDefault());

// ---- controls and keys ----

function setBrush(size) {
  state.brush = Math.max(1, Math.min(60, size));
  $("brush").value = state.brush;
  $("brush-size").textContent = state.brush;
}

function setEraser(on) {
  state.eraser = on;
  $("eraser").classList.toggle("active", on);
}

$("brush").addEventListener("input", () => setBrush(Number($("brush").value)));
$("eraser").addEventListener("click", () => setEraser(!state.eraser));
$("undo").addEventListener("click", undo);
$("redo").addEventListener("click", redo);
$("save").addEventListener("click", save);
$("fit").addEventListener("click", () => view.fit());
$("prev").addEventListener("click", () => step(-1));
$("next").addEventListener("click", () => step(1));
$("mode").addEventListener("change", () => { state.strokeEnd = performance.now(); relabel(); });
$("view").addEventListener("change", showResult);
$("opacity").addEventListener("input", () => { view.opacity = $("opacity").value / 100; view.draw(); });
$("add-label").addEventListener("click", () => {
  const label = labels.add();
  if (label) labels.select(label.id);
});

window.addEventListener("keydown", (e) => {
  const typing = e.target instanceof HTMLInputElement && e.target.type === "text";
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (ctrl && key === "s") {
    e.preventDefault();
    save();
  } else if (typing) {
    return;
  } else if (ctrl && key === "z") {
    e.preventDefault();
    if (e.shiftKey) redo(); else undo();
  } else if (ctrl && key === "y") {
    e.preventDefault();
    redo();
  } else if (ctrl) {
    return;
  } else if (e.key >= "1" && e.key <= "9") {
    labels.selectIndex(Number(e.key) - 1);
    setEraser(false);
  } else if (e.key === "[") {
    setBrush(state.brush - (state.brush > 10 ? 2 : 1));
  } else if (e.key === "]") {
    setBrush(state.brush + (state.brush >= 10 ? 2 : 1));
  } else if (key === "e") {
    setEraser(!state.eraser);
  } else if (e.key === "PageDown" || key === "n") {
    e.preventDefault();
    step(1);
  } else if (e.key === "PageUp" || key === "p") {
    e.preventDefault();
    step(-1);
  } else if (e.key === "0") {
    view.fit();
  } else if (e.key === " ") {
    spaceDown = true;
    canvas.classList.add("panning");
    e.preventDefault();
  }
});
window.addEventListener("keyup", (e) => {
  if (e.key === " ") {
    spaceDown = false;
    canvas.classList.remove("panning");
  }
});
window.addEventListener("beforeunload", (e) => {
  if (state.dirty || state.kept.size) e.preventDefault();
});

// For scripts that drive the page (the tests, the benchmark): where an
// image pixel is on the screen, and the state.
window.studio = { view, state, labels, imageToClient: (x, y) => view.toClient(x, y) };

labels.render();
loadList().then((images) => {
  const first = images.find((i) => !i.problem);
  if (first) openImage(first.name);
  else say("No image to open in this folder.", "error");
}).catch((e) => say("Cannot list the images: " + e.message, "error"));
