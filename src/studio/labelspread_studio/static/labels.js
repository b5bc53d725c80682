// The labels of one image: each has an id (1..255, the byte its strokes
// carry), a name and a colour. labelspread tells labels apart by colour, so
// no two share one and none is white. No page code here: the label panel
// (labelpanel.js) shows a LabelSet and asks it for every change.

export const PALETTE = [
  [230, 25, 75], [60, 180, 75], [0, 130, 200], [255, 200, 25], [145, 30, 180], [70, 240, 240],
  [245, 130, 48], [240, 50, 230], [128, 128, 0], [0, 128, 128], [170, 110, 40], [128, 0, 0],
];
export const WHITE = [255, 255, 255];

export const hex = (c) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");
export const fromHex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
export const same = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

// A label name as a class table holds it: one word (spaces become _), not
// starting with #; "" when nothing is left.
export function cleanName(text) {
  return text.trim().replace(/\s+/g, "_").replace(/^#+/, "");
}

export class LabelSet {
  // avoid: colours a new label does not take unless asked for (the folder's
  // classes: a fresh label of this image must not become one of them).
  constructor(avoid = []) {
    this.labels = [];
    this.selected = 0;
    this.avoid = avoid;
  }

  find(id) {
    return this.labels.find((l) => l.id === id) || null;
  }

  colourOf(id) {
    const label = this.find(id);
    return label ? label.colour : [0, 0, 0];
  }

  taken(colour, except = null) {
    return this.labels.some((l) => l !== except && same(l.colour, colour));
  }

  // A new label (colour and name chosen when not given); null when all 255
  // ids or the colour or the name are taken.
  add(colour, name) {
    const used = new Set(this.labels.map((l) => l.id));
    let id = 1;
    while (used.has(id)) id++;
    if (id > 255) return null;
    if (colour && (this.taken(colour) || same(colour, WHITE))) return null;
    if (!colour) {
      const free = (c) => !this.taken(c) && !this.avoid.some((a) => same(a, c)) && !same(c, WHITE);
      colour = PALETTE.find(free);
      for (let g = 0; !colour; g += 7) {
        const c = [(id * 67 + g) % 250, (id * 131 + 3 * g) % 250, (id * 29 + 5 * g) % 250];
        if (free(c)) colour = c;
      }
    }
    let base = name || "label_" + id;
    if (this.labels.some((l) => l.name === base)) base += "_" + id;
    const label = { id, name: base, colour: [...colour] };
    this.labels.push(label);
    if (!this.selected) this.selected = id;
    return label;
  }

  // The label of this colour gets this name (unless another has it), or is
  // added with it.
  ensure(colour, name) {
    const found = this.labels.find((l) => same(l.colour, colour));
    if (!found) return this.add(colour, name);
    if (name && !this.labels.some((l) => l !== found && l.name === name)) found.name = name;
    return found;
  }

  // The id of the label with this colour, added when there is none.
  idForColour(colour) {
    const found = this.labels.find((l) => same(l.colour, colour));
    return found ? found.id : this.add(colour).id;
  }

  // A new colour for a label: the reason it is refused, or null.
  setColour(id, colour) {
    const label = this.find(id);
    if (!label) return "No such label.";
    if (same(colour, WHITE)) return "White means no label to labelspread; pick another colour.";
    if (this.taken(colour, label)) return "Another label has this colour already.";
    label.colour = [...colour];
    return null;
  }

  // A new name: the reason it is refused, or null (an emptied name is left
  // as it was, for the new one to be typed).
  rename(id, text) {
    const label = this.find(id);
    const word = cleanName(text);
    if (!label || !word) return null;
    if (this.labels.some((l) => l !== label && l.name === word)) return "Another label is named " + word + ".";
    label.name = word;
    return null;
  }

  select(id) {
    if (!this.find(id)) return false;
    this.selected = id;
    return true;
  }

  selectIndex(k) {
    return k < this.labels.length && this.select(this.labels[k].id);
  }

  // For the requests: {id: name}, {id: colour} and the page's order.
  names() {
    return Object.fromEntries(this.labels.map((l) => [l.id, l.name]));
  }

  colours() {
    return Object.fromEntries(this.labels.map((l) => [l.id, l.colour]));
  }

  order() {
    return this.labels.map((l) => l.id);
  }
}

// The labels an image opens with: its own saved table, else the colours of
// its saved strokes (named as the folder's table names those colours), else
// two new labels in colours the folder's table does not use. The folder's
// table decides index values only; its names reach an image when the person
// adds one of its classes.
export function labelsForImage(own, strokeColours, folderClasses) {
  const set = new LabelSet(folderClasses.map((c) => c.colour));
  for (const c of own) set.ensure(c.colour, c.name);
  for (const colour of strokeColours) {
    if (set.labels.some((l) => same(l.colour, colour))) continue;
    const known = folderClasses.find((c) => same(c.colour, colour));
    set.add(colour, known ? known.name : undefined);
  }
  while (set.labels.length < 2 && !own.length && !strokeColours.length) set.add();
  return set;
}
