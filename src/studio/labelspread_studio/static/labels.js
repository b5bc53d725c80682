// The label list: each label has an id (1..255, the byte its strokes carry),
// a name and a colour; labelspread tells labels apart by colour, so no two
// share one and none is white.

const PALETTE = [
  [230, 25, 75], [60, 180, 75], [0, 130, 200], [255, 200, 25], [145, 30, 180], [70, 240, 240],
  [245, 130, 48], [240, 50, 230], [128, 128, 0], [0, 128, 128], [170, 110, 40], [128, 0, 0],
];

export const hex = (c) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");
const fromHex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const same = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

export class Labels {
  constructor(list, onChange) {
    this.list = list;
    this.onChange = onChange;
    this.labels = [];
    this.selected = 0;
  }

  colourOf(id) {
    const label = this.labels.find((l) => l.id === id);
    return label ? label.colour : [0, 0, 0];
  }

  add(colour, name) {
    const used = new Set(this.labels.map((l) => l.id));
    let id = 1;
    while (used.has(id)) id++;
    if (id > 255) return null;
    if (!colour) {
      colour = PALETTE.find((c) => !this.labels.some((l) => same(l.colour, c)));
      for (let g = 0; !colour; g += 7) {
        const c = [(id * 67) % 250, (id * 131 + g) % 250, (id * 29) % 250];
        if (!this.labels.some((l) => same(l.colour, c))) colour = c;
      }
    }
    const label = { id, name: name || "label_" + id, colour };
    this.labels.push(label);
    if (!this.selected) this.selected = id;
    this.render();
    return label;
  }

  // The label of this colour gets this name, or is added with it.
  ensure(colour, name) {
    const found = this.labels.find((l) => same(l.colour, colour));
    if (!found) return this.add(colour, name);
    if (name && !this.labels.some((l) => l !== found && l.name === name)) found.name = name;
    this.render();
    return found;
  }

  // Names (one word each, as the class table holds them) and the order.
  names() {
    const out = {};
    for (const l of this.labels) out[l.id] = l.name;
    return out;
  }

  order() {
    return this.labels.map((l) => l.id);
  }

  // The id of the label with this colour, added when there is none.
  idForColour(colour) {
    const found = this.labels.find((l) => same(l.colour, colour));
    return found ? found.id : this.add(colour).id;
  }

  select(id) {
    if (!this.labels.some((l) => l.id === id)) return;
    this.selected = id;
    // Only the marks change: rebuilding the list would take the focus from
    // a name being typed.
    for (const li of this.list.children) li.classList.toggle("selected", Number(li.dataset.id) === id);
    this.onChange("select");
  }

  selectIndex(k) {
    if (k < this.labels.length) this.select(this.labels[k].id);
  }

  colours() {
    const out = {};
    for (const l of this.labels) out[l.id] = l.colour;
    return out;
  }

  render() {
    this.list.replaceChildren();
    this.labels.forEach((label, k) => {
      const li = document.createElement("li");
      li.dataset.id = label.id;
      if (label.id === this.selected) li.classList.add("selected");
      const key = document.createElement("span");
      key.className = "key";
      key.textContent = k < 9 ? String(k + 1) : "";
      const colour = document.createElement("input");
      colour.type = "color";
      colour.value = hex(label.colour);
      colour.title = "Colour";
      colour.addEventListener("change", () => {
        const c = fromHex(colour.value);
        if (same(c, [255, 255, 255])) {
          this.onChange("error", "White means no label to labelspread; pick another colour.");
        } else if (this.labels.some((l) => l !== label && same(l.colour, c))) {
          this.onChange("error", "Another label has this colour already.");
        } else {
          label.colour = c;
          this.onChange("colour");
        }
        colour.value = hex(label.colour);
      });
      const name = document.createElement("input");
      name.type = "text";
      name.value = label.name;
      name.title = "Name";
      name.addEventListener("change", () => {
        // One word: the class table separates its fields by spaces.
        const word = name.value.trim().replace(/\s+/g, "_").replace(/^#+/, "");
        // An emptied field is left for the new name to be typed.
        if (!word) return;
        if (this.labels.some((l) => l !== label && l.name === word)) {
          this.onChange("error", "Another label is named " + word + ".");
        } else {
          label.name = word;
          this.onChange("name");
        }
        name.value = label.name;
      });
      li.append(key, colour, name);
      li.addEventListener("pointerdown", (e) => {
        if (e.target === li || e.target === key) this.select(label.id);
      });
      name.addEventListener("focus", () => this.select(label.id));
      this.list.append(li);
    });
  }
}
