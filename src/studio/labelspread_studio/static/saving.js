// Save and the class table download.
import * as api from "./api.js";
import { state } from "./state.js";
import { progressEnded, say, watchProgress } from "./status.js";
import { renderList } from "./images.js";
import { $, mode, ui } from "./ui.js";

// "Saved 7 files in KestrumResults/: a, b, ..." (the line is cut to the
// page's width; its title holds the whole text).
export function savedText(written) {
  const folders = [...new Set(written.map((p) => p.slice(0, p.lastIndexOf("/") + 1)))];
  const names = written.map((p) => p.slice(p.lastIndexOf("/") + 1));
  return "Saved " + written.length + " file" + (written.length === 1 ? "" : "s") +
    (folders.length === 1 ? " in " + (folders[0] || "the folder") : "") + ": " +
    (folders.length === 1 ? names : written).join(", ");
}

export async function save() {
  if (!state.strokes) return;
  const { name, strokes, labels } = state;
  const undoDepth = strokes.undoStack.length;
  state.saving++;
  say(name, "busy");
  watchProgress();
  try {
    const answer = await api.save(name, { mode: mode(), soft: $("soft").checked, colours: labels.colours(),
                                          names: labels.names(), order: labels.order() }, strokes.markers.slice());
    state.saving--;
    state.saved++;
    if (state.strokes === strokes && strokes.undoStack.length === undoDepth) state.dirty = false;
    const image = state.images.find((i) => i.name === name);
    if (image) image.saved = true;
    // The folder's table may have new classes, which the panel offers.
    if (answer.folder_classes) {
      state.folderClasses = answer.folder_classes;
      ui.panel.setFolderClasses(state.folderClasses);
    }
    renderList();
    say(savedText(answer.written), "saved");
  } catch (e) {
    state.saving--;
    state.saveFailed++;
    say("Save failed: " + e.message, "error");
  }
  progressEnded();
}

export async function downloadClasses() {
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
