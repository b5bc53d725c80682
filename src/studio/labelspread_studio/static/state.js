// What the page holds, declared in one place. The part that scripts driving
// the page (the tests, the benchmark) may rely on is published as data-*
// attributes of <body> by publish(); nothing outside reads these fields.

export const state = {
  images: [],           // the folder's images (a video's frames): {name, width, height, problem, saved}
  video: null,          // a video: {pattern, first, count}; its frames share one LabelSet
  videoRun: "idle",     // the video run: idle, running, done, stopped, failed
  videoDone: false,     // a run's results are there to show
  folderClasses: [],    // the folder's class table: [{index, name, colour}]
  name: null,           // the open image, once it is drawn
  strokes: null,        // Strokes of the open image
  labels: null,         // LabelSet of the open image
  savedIds: null,       // label ids of the saved strokes' colours, in their order
  segmentations: 0,     // segmentation files of the open image
  dirty: false,         // the open image has changes that are not saved
  kept: new Map(),      // images left with unsaved changes: name -> {strokes, labels}
  result: null,         // the labelling on screen: {labels, hard, soft, seconds, final, saved}
  savedShown: false,    // the saved labelling was shown since the image opened
  shownKind: "none",    // what result is: none, saved, first (a refinement follows), live, video
  labelling: "idle",    // the newest request: idle, running, refining, shown, error
  shownText: "",        // what the status line said of the labelling shown
  cause: "stroke",      // what asked for the labelling: stroke, open, mode
  seq: 0,               // number of the newest labelling request
  pending: null,        // AbortController of the running labelling request
  strokeEnd: 0,         // when the last stroke ended (performance.now())
  timings: [],          // per stroke: [seconds to the first labelling on screen, solver seconds]
  refined: [],          // per stroke: seconds to the refined labelling on screen
  shown: 0,             // labellings shown
  brush: 5,             // brush diameter in image pixels
  eraser: false,
  saving: 0,            // saves running
  saved: 0,             // saves finished well
  saveFailed: 0,        // saves that failed
};

export function publish() {
  const d = document.body.dataset;
  d.image = state.name || "";
  d.frame = state.video && state.name ? String(frameOf(state.name)) : "";
  d.result = state.shownKind;
  d.savedShown = state.savedShown ? "yes" : "no";
  d.labelling = state.labelling;
  d.shown = String(state.shown);
  d.saving = String(state.saving);
  d.saves = String(state.saved);
  d.saveFailures = String(state.saveFailed);
  d.brush = String(state.brush);
  d.eraser = state.eraser ? "on" : "off";
  d.dirty = state.dirty ? "yes" : "no";
  d.video = state.video ? state.videoRun : "";
}

// The frame number of a video's frame file.
export function frameOf(name) {
  return state.video.first + state.images.findIndex((i) => i.name === name);
}
