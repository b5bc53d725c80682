// The person's input: drawing, panning and zooming on the canvas, the
// brush outline, the toolbar's controls and the keys.
import { state, publish } from "./state.js";
import { say } from "./status.js";
import { paintStrokes, redo, relabel, showResult, strokesChanged, undo } from "./labelling.js";
import { segmentationHint, step } from "./images.js";
import { downloadClasses, save } from "./saving.js";
import { $, ui } from "./ui.js";

let spaceDown = false;
let drag = null;

export function setBrush(size) {
  state.brush = Math.max(1, Math.min(60, size));
  $("brush").value = state.brush;
  $("brush-size").textContent = state.brush;
  publish();
}

export function setEraser(on) {
  state.eraser = on;
  $("eraser").classList.toggle("active", on);
  publish();
}

function moveOutline(e) {
  const outline = $("brush-outline");
  if (!state.strokes || spaceDown) {
    outline.hidden = true;
    return;
  }
  const stage = $("stage").getBoundingClientRect();
  const size = (state.brush * ui.view.scale) / (window.devicePixelRatio || 1);
  outline.hidden = false;
  outline.style.width = outline.style.height = size + "px";
  outline.style.left = (e.clientX - stage.left - size / 2) + "px";
  outline.style.top = (e.clientY - stage.top - size / 2) + "px";
  outline.classList.toggle("eraser", state.eraser);
}

function paintTo(e) {
  const events = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
  for (const ev of events.length ? events : [e]) {
    const [x, y] = ui.view.toImage(ev);
    const box = state.strokes.moveTo(x, y);
    if (box) paintStrokes(box);
  }
}

function installCanvas(canvas) {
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
    const id = state.eraser ? 0 : state.labels.selected;
    if (!state.eraser && !id) return say("Add a label first.", "error");
    drag = { pan: false, id: e.pointerId };
    state.strokes.begin(id, state.brush);
    paintTo(e);
  });
  canvas.addEventListener("pointermove", (e) => {
    moveOutline(e);
    if (!drag || drag.id !== e.pointerId) return;
    if (drag.pan) {
      ui.view.panBy(e.clientX - drag.x, e.clientY - drag.y);
      drag.x = e.clientX;
      drag.y = e.clientY;
    } else {
      paintTo(e);
    }
  });
  const endDrag = (e) => {
    if (!drag || drag.id !== e.pointerId) return;
    const wasPan = drag.pan;
    drag = null;
    canvas.classList.remove("panning");
    if (!wasPan && state.strokes.end()) strokesChanged();
  };
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    ui.view.zoomAt(e, Math.exp(-e.deltaY * 0.0015));
  }, { passive: false });
  canvas.addEventListener("auxclick", (e) => e.preventDefault());
  canvas.addEventListener("pointerleave", () => { $("brush-outline").hidden = true; });
}

function installControls() {
  $("brush").addEventListener("input", () => setBrush(Number($("brush").value)));
  $("eraser").addEventListener("click", () => setEraser(!state.eraser));
  $("undo").addEventListener("click", undo);
  $("redo").addEventListener("click", redo);
  $("save").addEventListener("click", save);
  $("fit").addEventListener("click", () => ui.view.fit());
  $("prev").addEventListener("click", () => step(-1));
  $("next").addEventListener("click", () => step(1));
  $("mode").addEventListener("change", () => {
    if (state.strokes && state.strokes.used().size) relabel("mode");
    else say((state.name || "") + segmentationHint(), "idle");
  });
  $("view").addEventListener("change", () => { document.dispatchEvent(new Event("studio-view")); showResult(); });
  $("download-classes").addEventListener("click", downloadClasses);
  $("opacity").addEventListener("input", () => { ui.view.opacity = $("opacity").value / 100; ui.view.draw(); });
  $("add-label").addEventListener("click", () => {
    if (!state.labels) return;
    const label = state.labels.add();
    if (!label) return say("No more labels fit.", "error");
    ui.panel.render();
    ui.panel.select(label.id);
    ui.panel.onChange("add");
  });
}

function onKey(e) {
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
    ui.panel.selectIndex(Number(e.key) - 1);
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
    ui.view.fit();
  } else if (e.key === " ") {
    spaceDown = true;
    $("canvas").classList.add("panning");
    e.preventDefault();
  }
}

export function installInput() {
  installCanvas($("canvas"));
  installControls();
  window.addEventListener("keydown", onKey);
  window.addEventListener("keyup", (e) => {
    if (e.key === " ") {
      spaceDown = false;
      $("canvas").classList.remove("panning");
    }
  });
  window.addEventListener("beforeunload", (e) => {
    if (state.dirty || state.kept.size) e.preventDefault();
  });
}
