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
  timings: [],        // [seconds from stroke end to first labelling on screen, solver seconds]
  refined: [],        // seconds from stroke end to the refined labelling on screen
  shownText: "",      // what the status line said of the labelling shown
  refining: false,    // the running labelling request is a refinement
  saving: 0,          // saves running
  saved: 0,           // saves finished well
  segmentations: 0,   // segmentation files of the open image
  kept: new Map(),    // unsaved strokes of images opened before, by name
};

// The status line; a running save stays in it whatever else is said.
function say(text, kind = "idle") {
  status.textContent = state.saving && kind !== "saved" ? "Saving ... | " + text : text;
  status.dataset.state = state.saving && kind !== "error" ? "saving" : kind;
  status.dataset.kind = kind;
}

function labelsChanged(what, message) {
  if (what === "error") return say(message, "error");
  if (what === "name") {
    state.dirty = true;
    renderList();
  }
  showLegend();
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

let savedIds = null;

async function openImage(name) {
  if (state.name && state.dirty) state.kept.set(state.name, state.strokes);
  if (state.pending) state.pending.abort();
  say("Opening " + name + " ...", "busy");
  let info;
  try {
    // In quality mode the server prepares the live labelling meanwhile.
    info = await api.getJSON("/api/image/" + encodeURIComponent(name) +
                             ($("mode").value === "quality" ? "?prepare=quality" : ""));
  } catch (e) {
    say(name + ": " + e.message, "error");
    return;
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(await (await api.get("/api/pixels/" + encodeURIComponent(name))).blob());
  } catch (e) {
    say(name + ": " + e.message, "error");
    return;
  }
  // The saved labels (the image's own table, else the folder's): names,
  // colours and order.
  for (const c of info.classes || []) labels.ensure(c.colour, c.name);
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
      savedIds = info.strokes.colours.map((c) => labels.idForColour(c));
      state.strokes.load(info.strokes.runs, savedIds);
    }
    // A first image without saved strokes starts with two labels.
    while (labels.labels.length < 2 && !info.strokes) labels.add();
  }
  state.segmentations = info.segmentations;
  const modeDefault = $("mode").querySelector('option[value="default"]');
  modeDefault.textContent = "default (" + info.segmentations + " segmentation file" + (info.segmentations === 1 ? "" : "s") + ")";
  view.paintStrokes(state.strokes.markers, (id) => labels.colourOf(id));
  view.paintOverlay(null);
  renderList();
  if (info.strokes_problem) say(name + ": " + info.strokes_problem, "error");
  else say(name + ": " + info.width + " x " + info.height + segmentationHint(), "idle");
  if (!kept && info.saved_labelling) await showSaved(name, savedIds);
  if (state.strokes.used().size && name === state.name) relabel();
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
  const hard = new Uint8Array(pixels);
  for (let p = 0; p < pixels; p++) hard[p] = saved.hard[p] ? ids[saved.hard[p] - 1] : 0;
  state.result = { ...saved, hard, labels: saved.labels.map((v) => ids[v - 1]) };
  showResult();
  say(name + ": the saved labelling" + segmentationHint(), "ready");
}

function segmentationHint() {
  if ($("mode").value !== "default" || state.segmentations) return "";
  return " | default mode without segmentation files: make them with segpyramid IMAGE 3, " +
         "or use quality mode";
}

// ---- labelling ----

async function relabel(refine = false) {
  if (!state.strokes) return;
  if (state.pending) state.pending.abort();
  const controller = new AbortController();
  state.pending = controller;
  const seq = ++state.seq;
  const name = state.name;
  const started = state.strokeEnd || performance.now();
  state.refining = refine;
  say(refine ? state.shownText + "; refining ..." : "Labelling ...", "busy");
  watchProgress();
  let result;
  try {
    result = await api.label(name, { seq, mode: $("mode").value, refine }, state.strokes.markers,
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
  if (result.final !== false) state.strokes.remember($("mode").value, result);
  showResult();
  requestAnimationFrame(() => {
    const seconds = (performance.now() - started) / 1000;
    if (refine) state.refined.push(seconds); else state.timings.push([seconds, result.seconds]);
    state.shown++;
    status.dataset.shown = String(state.shown);
    state.shownText = (refine ? "Refined labelling shown " : "Labelling shown ") + seconds.toFixed(2) +
      " s after the stroke (computed in " + result.seconds.toFixed(2) + " s)";
    say(state.shownText + (result.final === false ? "; refining ..." : ""), "ready");
    // A first answer (on a coarser grid, or with the colour model's weight
    // of the labels before): the refined labelling follows unless a newer
    // stroke comes first, which stops it.
    if (result.final === false && seq === state.seq) relabel(true);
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
  const name = state.name;
  const strokes = state.strokes;
  const undoDepth = strokes.undoStack.length;
  state.saving++;
  say(name, "busy");
  watchProgress();
  try {
    const answer = await api.save(name, { mode: $("mode").value, soft: $("soft").checked,
                                          colours: labels.colours(), names: labels.names(),
                                          order: labels.order() }, strokes.markers.slice());
    state.saving--;
    state.saved++;
    if (state.strokes === strokes && strokes.undoStack.length === undoDepth) state.dirty = false;
    const image = state.images.find((i) => i.name === name);
    if (image) image.saved = true;
    renderList();
    say("Saved " + answer.written.join(", "), "saved");
  } catch (e) {
    state.saving--;
    say("Save failed: " + e.message, "error");
  }
}

async function downloadClasses() {
  if (!state.name) return;
  try {
    const blob = await (await api.get("/api/classes/" + encodeURIComponent(state.name))).blob();
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = state.name.replace(/\.[^.]*$/, "") + "_classes.txt";
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  } catch (e) {
    say("No class table: " + e.message, "error");
  }
}

// ---- progress of a long run ----

// While a labelling or a save runs, the server is asked every PROGRESS_MS
// what it is doing; a run of a second or more is shown beside the status
// line with its time and last progress line.
const PROGRESS_MS = 700;
let progressTimer = null;

function watchProgress() {
  if (progressTimer === null) progressTimer = setTimeout(showProgress, PROGRESS_MS);
}

async function showProgress() {
  const name = state.name;
  const shown = $("progress");
  if (!name || (!state.pending && !state.saving)) {
    progressTimer = null;
    shown.hidden = true;
    return;
  }
  let runs = {};
  try {
    runs = await api.getJSON("/api/progress/" + encodeURIComponent(name));
  } catch (e) {
    // a missed answer: the next one says it
  }
  const parts = [];
  for (const [kind, what] of [["live", state.refining ? "refining" : "labelling"], ["save", "saving"]]) {
    const run = runs[kind];
    if (run && run.seconds >= 1) parts.push(what + " " + run.seconds.toFixed(0) + " s" + (run.line ? ": " + run.line : ""));
  }
  shown.textContent = parts.join(" | ");
  shown.hidden = !parts.length;
  progressTimer = setTimeout(showProgress, PROGRESS_MS);
}

// ---- legend and brush outline ----

function showLegend() {
  const legend = $("legend");
  legend.replaceChildren();
  const what = $("view").value;
  if (what === "labelling" || what === "none") {
    legend.dataset.view = what;
    return;
  }
  legend.dataset.view = what;
  const bar = document.createElement("span");
  bar.className = "bar";
  const c = labels.colourOf(labels.selected);
  bar.style.background = what === "soft" ? "linear-gradient(to right, #000, rgb(" + c.join(",") + "))"
    : "linear-gradient(to right, rgb(0,0,255), rgb(255,153,0))";
  const low = document.createElement("span");
  const high = document.createElement("span");
  if (what === "soft") {
    const label = labels.labels.find((l) => l.id === labels.selected);
    low.textContent = "0";
    high.textContent = "1 = " + (label ? label.name : "selected label");
  } else {
    low.textContent = "certain";
    high.textContent = "undecided";
  }
  legend.append(low, bar, high);
}

const outline = $("brush-outline");

function moveOutline(e) {
  if (!state.strokes || spaceDown) {
    outline.hidden = true;
    return;
  }
  const stage = $("stage").getBoundingClientRect();
  const size = (state.brush * view.scale) / (window.devicePixelRatio || 1);
  outline.hidden = false;
  outline.style.width = outline.style.height = size + "px";
  outline.style.left = (e.clientX - stage.left - size / 2) + "px";
  outline.style.top = (e.clientY - stage.top - size / 2) + "px";
  outline.classList.toggle("eraser", state.eraser);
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
  moveOutline(e);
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
canvas.addEventListener("pointerleave", () => { outline.hidden = true; });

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
$("mode").addEventListener("change", () => {
  state.strokeEnd = performance.now();
  if (state.strokes && state.strokes.used().size) relabel();
  else say((state.name || "") + segmentationHint(), "idle");
});
$("view").addEventListener("change", () => { showLegend(); showResult(); });
$("download-classes").addEventListener("click", downloadClasses);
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
showLegend();
if (!api.hasToken()) say("This page needs the link labelspread-studio printed (it holds the token).", "error");
else loadList().then((images) => {
  const first = images.find((i) => !i.problem);
  if (first) openImage(first.name);
  else say("No image to open in this folder.", "error");
}).catch((e) => say("Cannot list the images: " + e.message, "error"));
