// The page's elements and the objects drawn into them, made by main.js.
export const $ = (id) => document.getElementById(id);
export const ui = {
  view: null,    // View of the canvas
  panel: null,   // LabelPanel of the Labels panel
};

export const mode = () => $("mode").value;
export const colourOf = (id) => (ui.panel.set ? ui.panel.set.colourOf(id) : [0, 0, 0]);
