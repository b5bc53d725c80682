// The Labels panel: the open image's LabelSet as a list (key, colour field,
// name field), and the folder's classes this image has not taken yet, to
// add one with its name and colour. Every change goes through the LabelSet;
// onChange(what, message) tells the page: "select", "colour", "name", "add"
// or "error" with the reason.
import { cleanName, fromHex, hex, same } from "./labels.js";

export class LabelPanel {
  constructor(list, folderPicker, onChange) {
    this.list = list;
    this.picker = folderPicker;
    this.onChange = onChange;
    this.set = null;
    this.folderClasses = [];
    this.picker.addEventListener("change", () => {
      const entry = this.folderClasses[Number(this.picker.value)];
      this.picker.value = "";
      if (!entry || !this.set) return;
      const label = this.set.ensure(entry.colour, entry.name);
      if (!label) return this.onChange("error", "No more labels fit.");
      this.set.select(label.id);
      this.render();
      this.onChange("add");
    });
  }

  show(set, folderClasses) {
    this.set = set;
    this.folderClasses = folderClasses;
    this.render();
  }

  setFolderClasses(folderClasses) {
    this.folderClasses = folderClasses;
    this.renderPicker();
  }

  select(id) {
    if (!this.set || !this.set.select(id)) return;
    // Only the marks change: rebuilding the list would take the focus from
    // a name being typed.
    for (const li of this.list.children) li.classList.toggle("selected", Number(li.dataset.id) === id);
    this.onChange("select");
  }

  selectIndex(k) {
    if (this.set && k < this.set.labels.length) this.select(this.set.labels[k].id);
  }

  render() {
    this.list.replaceChildren();
    const set = this.set;
    if (!set) return;
    set.labels.forEach((label, k) => {
      const li = document.createElement("li");
      li.dataset.id = label.id;
      if (label.id === set.selected) li.classList.add("selected");
      const key = document.createElement("span");
      key.className = "key";
      key.textContent = k < 9 ? String(k + 1) : "";
      const colour = document.createElement("input");
      colour.type = "color";
      colour.value = hex(label.colour);
      colour.title = "Colour";
      colour.addEventListener("change", () => {
        const refused = set.setColour(label.id, fromHex(colour.value));
        colour.value = hex(label.colour);
        this.renderPicker();
        this.onChange(refused ? "error" : "colour", refused);
      });
      const name = document.createElement("input");
      name.type = "text";
      name.value = label.name;
      name.title = "Name";
      name.addEventListener("change", () => {
        const before = label.name;
        const refused = set.rename(label.id, name.value);
        // An emptied field is left for the new name to be typed.
        if (refused || cleanName(name.value)) name.value = label.name;
        if (refused) this.onChange("error", refused);
        else if (label.name !== before) this.onChange("name");
      });
      li.append(key, colour, name);
      li.addEventListener("pointerdown", (e) => {
        if (e.target === li || e.target === key) this.select(label.id);
      });
      name.addEventListener("focus", () => this.select(label.id));
      this.list.append(li);
    });
    this.renderPicker();
  }

  // The folder's classes this image has no label of: chosen, one is added.
  renderPicker() {
    const first = document.createElement("option");
    first.value = "";
    first.textContent = "Add a class of the folder ...";
    const options = [first];
    this.folderClasses.forEach((entry, k) => {
      if (this.set && this.set.labels.some((l) => same(l.colour, entry.colour))) return;
      const option = document.createElement("option");
      option.value = String(k);
      option.textContent = entry.index + " " + entry.name;
      options.push(option);
    });
    this.picker.replaceChildren(...options);
    this.picker.hidden = options.length === 1;
  }
}
