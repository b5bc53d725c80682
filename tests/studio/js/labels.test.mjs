// The labels of one image and the labels an image opens with.
import { test } from "node:test";
import assert from "node:assert/strict";
import { LabelSet, PALETTE, cleanName, labelsForImage, same } from "../../../src/studio/labelspread_studio/static/labels.js";

test("new labels take free ids and colours, never white or a colour to avoid", () => {
  const set = new LabelSet([PALETTE[0], PALETTE[2]]);
  const a = set.add();
  const b = set.add();
  assert.deepEqual([a.id, b.id], [1, 2]);
  assert.deepEqual([a.colour, b.colour], [PALETTE[1], PALETTE[3]]);
  for (let k = 2; k < 255; k++) assert.ok(set.add(), "label " + (k + 1));
  assert.equal(set.add(), null);  // 255 ids
  const colours = set.labels.map((l) => l.colour.join(","));
  assert.equal(new Set(colours).size, 255);
  assert.ok(!colours.includes("255,255,255"));
  assert.ok(!colours.includes(PALETTE[0].join(",")) && !colours.includes(PALETTE[2].join(",")));
  // An id set free is taken again.
  set.labels.splice(4, 1);
  assert.equal(set.add().id, 5);
});

test("colour and name changes are refused with a reason", () => {
  const set = new LabelSet();
  const a = set.add([10, 20, 30], "sky");
  const b = set.add([40, 50, 60], "road");
  const cases = [
    [() => set.setColour(b.id, [10, 20, 30]), /has this colour/],
    [() => set.setColour(b.id, [255, 255, 255]), /White/],
    [() => set.rename(b.id, "sky"), /named sky/],
    [() => set.rename(b.id, "  "), null],
  ];
  for (const [change, refused] of cases) {
    const result = change();
    if (refused) assert.match(result, refused);
    else assert.equal(result, null);
  }
  assert.deepEqual([a.name, b.name, b.colour], ["sky", "road", [40, 50, 60]]);
  assert.equal(set.rename(b.id, " dirt  road "), null);
  assert.equal(b.name, "dirt_road");
  assert.equal(set.setColour(a.id, [1, 2, 3]), null);
  assert.deepEqual(set.colours(), { 1: [1, 2, 3], 2: [40, 50, 60] });
  assert.deepEqual(set.names(), { 1: "sky", 2: "dirt_road" });
});

test("names are one word that does not start with #", () => {
  for (const [given, word] of [["cat", "cat"], [" big  cat ", "big_cat"], ["##x", "x"], ["\t", ""]]) {
    assert.equal(cleanName(given), word);
  }
});

test("an image opens with its own labels, never another image's names", () => {
  const folder = [{ index: 0, name: "table", colour: [230, 25, 75] }, { index: 1, name: "saucer", colour: [60, 180, 75] }];
  const cases = [
    // own table: its names, colours and order
    [[{ name: "cat", colour: [9, 9, 9] }, { name: "rug", colour: [8, 8, 8] }], [], ["cat", "rug"]],
    // saved strokes without a table: named as the folder names their colours
    [[], [[60, 180, 75], [5, 5, 5]], ["saucer", "label_2"]],
    // nothing saved: two new labels in colours the folder does not use
    [[], [], ["label_1", "label_2"]],
  ];
  for (const [own, strokes, names] of cases) {
    const set = labelsForImage(own, strokes, folder);
    assert.deepEqual(set.labels.map((l) => l.name), names);
    if (!own.length && !strokes.length) {
      assert.ok(set.labels.every((l) => !folder.some((c) => same(c.colour, l.colour))));
    }
  }
});
