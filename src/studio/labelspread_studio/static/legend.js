// The legend beside the status line: what the colours of the view mean.
import { state } from "./state.js";
import { $, colourOf } from "./ui.js";

export function showLegend() {
  const legend = $("legend");
  legend.replaceChildren();
  const what = $("view").value;
  legend.dataset.view = what;
  if (what === "labelling" || what === "none") return;
  const bar = document.createElement("span");
  bar.className = "bar";
  const selected = state.labels ? state.labels.find(state.labels.selected) : null;
  const c = selected ? colourOf(selected.id) : [255, 255, 255];
  bar.style.background = what === "soft" ? "linear-gradient(to right, #000, rgb(" + c.join(",") + "))"
    : "linear-gradient(to right, rgb(0,0,255), rgb(255,153,0))";
  const low = document.createElement("span");
  const high = document.createElement("span");
  if (what === "soft") {
    low.textContent = "0";
    high.textContent = "1 = " + (selected ? selected.name : "selected label");
  } else {
    low.textContent = "certain";
    high.textContent = "undecided";
  }
  legend.append(low, bar, high);
}
