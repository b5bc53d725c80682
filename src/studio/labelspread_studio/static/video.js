// A video's background run ("Label the video": the command line's video
// path on the frames whose strokes are saved), its progress and stop, its
// labelling shown on the frames without strokes of their own, and the
// frames whose labelling changes most from the frame before.
import * as api from "./api.js";
import { publish, state } from "./state.js";
import { say } from "./status.js";
import { showStored } from "./labelling.js";
import { $ } from "./ui.js";

const POLL_MS = 1000;
// Frames offered to check after a run.
const CHECK = 5;
let openFrame = null;
let polling = null;

function showStatus(status) {
  state.videoRun = status.state;
  state.videoDone = status.done;
  $("video-run").disabled = status.state === "running";
  $("video-stop").hidden = status.state !== "running";
  const last = status.lines.length ? status.lines[status.lines.length - 1] : "";
  const text = {
    idle: status.done ? "The video's labelling of the last run is shown on frames without strokes." : "",
    running: "Labelling the video, " + status.seconds.toFixed(0) + " s: " + last,
    done: "Video labelled in " + status.seconds.toFixed(0) + " s: " + last,
    stopped: "Stopped; the last run's results are kept.",
    failed: "The video run failed: " + status.message,
  }[status.state];
  $("video-state").textContent = text;
  $("video-state").title = status.lines.join("\n");
  const list = $("video-check");
  list.replaceChildren();
  const order = (status.changes || []).map((share, k) => [share, k + 1]).sort((a, b) => b[0] - a[0]).slice(0, CHECK);
  for (const [share, k] of order) {
    const li = document.createElement("li");
    li.dataset.frame = String(state.video.first + k);
    li.textContent = "frame " + (state.video.first + k) + ": " + (100 * share).toFixed(1) + " % changed";
    li.addEventListener("click", () => openFrame(state.images[k].name));
    list.append(li);
  }
  publish();
}

async function poll() {
  let status;
  try {
    status = await api.getJSON("/api/video/status");
  } catch (e) {
    polling = setTimeout(poll, POLL_MS);
    return;
  }
  const was = state.videoRun;
  showStatus(status);
  if (status.state === "running") {
    polling = setTimeout(poll, POLL_MS);
    return;
  }
  polling = null;
  if (was === "running" && status.state === "done") {
    say("Video labelled: frames without strokes show its labelling.", "ready");
    // The frame on screen shows the new labelling when it has no strokes.
    if (state.name && !state.strokes.used().size) await showVideoLabelling(state.name);
  }
}

export async function showVideoLabelling(name) {
  const pixels = state.strokes.width * state.strokes.height;
  let answer;
  try {
    answer = await api.videoLabelling(name, pixels);
  } catch (e) {
    return;
  }
  if (name !== state.name || state.strokes.used().size) return;
  state.labelling = "idle";
  showStored(answer, answer.colours.map((c) => state.labels.idForColour(c)), "video");
  publish();
}

export function installVideo(open) {
  openFrame = open;
  $("video-panel").hidden = false;
  $("video-run").addEventListener("click", async () => {
    try {
      showStatus(await api.post("/api/video/run"));
      say("Labelling the video ...", "busy");
      if (polling === null) polling = setTimeout(poll, POLL_MS);
    } catch (e) {
      say("The video cannot be labelled: " + e.message, "error");
    }
  });
  $("video-stop").addEventListener("click", async () => {
    try {
      await api.post("/api/video/stop");
    } catch (e) {
      say("Stop failed: " + e.message, "error");
    }
  });
  poll();
}
