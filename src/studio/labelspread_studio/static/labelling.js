// The live labelling: a request after every change of the strokes, the
// newest one only; the answer drawn, then the refined one; undo and redo
// showing what was shown before.
import * as api from "./api.js";
import { publish, state } from "./state.js";
import { progressEnded, say, watchProgress } from "./status.js";
import { $, colourOf, mode, ui } from "./ui.js";

export function showResult() {
  ui.view.paintOverlay(state.result, $("view").value, colourOf, state.labels ? state.labels.selected : 0);
}

export function paintStrokes(box) {
  ui.view.paintStrokes(state.strokes.markers, colourOf, box);
}

export function cancelLabelling() {
  if (state.pending) state.pending.abort();
  state.pending = null;
  progressEnded();
}

// What the status line says of a labelling shown.
function describe(cause, refined, seconds, computed) {
  const what = refined ? "Refined labelling" : "Labelling";
  const took = " (computed in " + computed.toFixed(2) + " s)";
  if (cause === "stroke") return what + " shown " + seconds.toFixed(2) + " s after the stroke" + took;
  if (cause === "open") return state.name + ": " + what.toLowerCase() + " of its strokes shown" + took;
  return what + " in " + mode() + " mode shown" + took;
}

// Asks for the labelling of the strokes as they are. cause: "stroke" (the
// time from the stroke's end is shown and kept), "open" (saved strokes),
// "mode" (another mode), "refine" (the refined labelling of the one shown).
export async function relabel(cause = "stroke") {
  if (!state.strokes) return;
  cancelLabelling();
  const refine = cause === "refine";
  if (!refine) state.cause = cause;
  const controller = new AbortController();
  state.pending = controller;
  const seq = ++state.seq;
  const name = state.name;
  const started = state.cause === "stroke" ? state.strokeEnd : performance.now();
  state.labelling = refine ? "refining" : "running";
  say(refine ? state.shownText + "; refining ..." : "Labelling ...", "busy");
  watchProgress();
  let result;
  try {
    result = await api.label(name, { seq, mode: mode(), refine }, state.strokes.markers,
                             state.strokes.width * state.strokes.height, controller.signal);
  } catch (e) {
    if (e.name === "AbortError" || seq !== state.seq) return;
    state.pending = null;
    state.labelling = "error";
    progressEnded();
    say("Labelling failed: " + e.message, "error");
    return;
  }
  if (seq !== state.seq || name !== state.name) return;
  state.pending = null;
  progressEnded();
  state.result = result;
  const final = result.final !== false;
  if (final) state.strokes.remember(mode(), result);
  showResult();
  requestAnimationFrame(() => {
    if (seq !== state.seq) return;
    const seconds = (performance.now() - started) / 1000;
    if (state.cause === "stroke") {
      if (refine) state.refined.push(seconds);
      else state.timings.push([seconds, result.seconds]);
    }
    state.shown++;
    state.shownKind = final ? "live" : "first";
    state.labelling = final ? "shown" : "refining";
    state.shownText = describe(state.cause, refine, seconds, result.seconds);
    say(state.shownText + (final ? "" : "; refining ..."), "ready");
    // A first answer (on a coarser grid, or with the colour model's weight
    // of the labels before): the refined labelling follows unless a newer
    // stroke comes first, which stops it.
    if (!final) relabel("refine");
  });
}

export function strokesChanged() {
  state.dirty = true;
  paintStrokes();
  state.strokeEnd = performance.now();
  const known = state.strokes.cached(mode());
  if (known) showWithoutRequest(known, "live", "shown", "Labelling of these strokes shown again.");
  else if (state.strokes.used().size) relabel("stroke");
  else showWithoutRequest(null, "none", "idle", "No strokes.");
}

// A labelling known without asking (none for no strokes): any request
// running is stopped.
function showWithoutRequest(result, kind, labelling, text) {
  cancelLabelling();
  state.seq++;
  state.result = result;
  state.shownKind = kind;
  state.labelling = labelling;
  showResult();
  say(text, "ready");
}

// A stored labelling (the saved one, a video run's) in its own numbering
// 1, 2, ..., shown in the page's label ids ids[k - 1].
export function showStored(stored, ids, kind) {
  const hard = new Uint8Array(stored.hard.length);
  for (let p = 0; p < hard.length; p++) hard[p] = stored.hard[p] ? ids[stored.hard[p] - 1] : 0;
  state.result = { ...stored, hard, labels: stored.labels.map((v) => ids[v - 1]) };
  state.shownKind = kind;
  showResult();
}

// Undo and redo show the labelling that was shown for those strokes, when
// there was one, without computing it again.
export function undo() {
  if (state.strokes && state.strokes.undo()) strokesChanged();
}

export function redo() {
  if (state.strokes && state.strokes.redo()) strokesChanged();
}

export function labelsChanged(what, message) {
  if (what === "error") return say(message, "error");
  if (what === "name" || what === "colour" || what === "add") {
    state.dirty = true;
    publish();
  }
  if (!state.strokes) return;
  paintStrokes();
  showResult();
}
