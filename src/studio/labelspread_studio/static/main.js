// The page, put together: images.js (the folder's images), labelling.js
// (the live labelling), saving.js (Save), input.js (drawing, controls and
// keys); what they share is declared in state.js.
import * as api from "./api.js";
import { openImage, loadList, renderList } from "./images.js";
import { LabelPanel } from "./labelpanel.js";
import { labelsChanged } from "./labelling.js";
import { showLegend } from "./legend.js";
import { installInput } from "./input.js";
import { publish, state } from "./state.js";
import { say } from "./status.js";
import { $, ui } from "./ui.js";
import { View } from "./view.js";

ui.view = new View($("canvas"));
ui.panel = new LabelPanel($("label-list"), $("folder-classes"), (what, message) => {
  labelsChanged(what, message);
  if (what !== "error") {
    renderList();
    showLegend();
  }
});
document.addEventListener("studio-view", showLegend);
document.addEventListener("studio-opened", showLegend);
installInput();

// For scripts that drive the page (the tests, the benchmark): where an
// image pixel is on the screen, and the pixels of what is shown. The
// page's states are the data-* attributes of <body> (state.js).
window.studio = {
  imageToClient: (x, y) => ui.view.toClient(x, y),
  shownLabelling: () => (state.result ? Array.from(state.result.hard) : null),
  strokes: () => (state.strokes ? Array.from(state.strokes.markers) : null),
  labels: () => (state.labels ? state.labels.labels.map((l) => ({ id: l.id, name: l.name, colour: l.colour })) : []),
  timings: () => ({ first: state.timings.slice(), refined: state.refined.slice() }),
};

showLegend();
publish();
if (!api.hasToken()) say("This page needs the link labelspread-studio printed (it holds the token).", "error");
else loadList().then((images) => {
  const first = images.find((i) => !i.problem);
  if (first) openImage(first.name);
  else say("No image to open in this folder.", "error");
}).catch((e) => say("Cannot list the images: " + e.message, "error"));
