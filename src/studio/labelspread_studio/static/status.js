// The status line, which says one thing at a time (a running save is named
// before it), and the badge beside it with a long run's time and last
// progress line.
import * as api from "./api.js";
import { publish, state } from "./state.js";

const line = document.getElementById("status");
const badge = document.getElementById("progress");

// kind: idle, busy, ready, saved or error. The whole text is also the
// line's title, for when it is cut to the width of the page.
export function say(text, kind = "idle") {
  const full = state.saving && kind !== "saved" && kind !== "error" ? "Saving ... | " + text : text;
  line.textContent = full;
  line.title = full;
  line.dataset.state = state.saving && kind !== "error" ? "saving" : kind;
  line.dataset.kind = kind;
  publish();
}

// While a labelling or a save runs, the server is asked every PROGRESS_MS
// what it is doing; a run of a second or more shows its time and last
// progress line. The badge goes as soon as nothing runs.
const PROGRESS_MS = 700;
let timer = null;

const running = () => Boolean(state.name && (state.pending || state.saving));

export function watchProgress() {
  if (timer === null) timer = setTimeout(showProgress, PROGRESS_MS);
}

// Called when a run ends: no badge is left beside what it showed.
export function progressEnded() {
  if (!running()) badge.hidden = true;
}

async function showProgress() {
  const name = state.name;
  if (!running()) {
    timer = null;
    badge.hidden = true;
    return;
  }
  let runs = {};
  try {
    runs = await api.getJSON("/api/progress/" + encodeURIComponent(name));
  } catch (e) {
    // a missed answer: the next one says it
  }
  const parts = [];
  const live = state.labelling === "refining" ? "refining" : "labelling";
  for (const [kind, what, on] of [["live", live, Boolean(state.pending)], ["save", "saving", state.saving > 0]]) {
    const run = runs[kind];
    if (on && run && run.seconds >= 1) parts.push(what + " " + run.seconds.toFixed(0) + " s" + (run.line ? ": " + run.line : ""));
  }
  // An answer about a run that ended meanwhile is not shown.
  const still = running() && state.name === name;
  badge.textContent = parts.join(" | ");
  badge.title = badge.textContent;
  badge.hidden = !still || !parts.length;
  timer = setTimeout(showProgress, PROGRESS_MS);
}
