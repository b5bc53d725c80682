// The strokes of one image: the round brush, image edges, undo and redo
// over whole strokes, saved strokes loaded, labellings kept per undo step.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Strokes } from "../../../src/studio/labelspread_studio/static/strokes.js";

const painted = (s) => [...s.markers.keys()].filter((i) => s.markers[i]).map((i) => [i % s.width, Math.floor(i / s.width)]);

test("a dab covers the pixels whose centres are inside the brush", () => {
  const s = new Strokes(9, 9);
  s.begin(3, 3);
  assert.deepEqual(s.moveTo(4.5, 4.5), [3, 3, 6, 6]);
  assert.equal(s.end(), true);
  // radius 1.5 about (4.5, 4.5): the 3 x 3 block and no corner beyond it
  assert.deepEqual(painted(s).sort(), [[3, 3], [3, 4], [3, 5], [4, 3], [4, 4], [4, 5], [5, 3], [5, 4], [5, 5]].sort());
  assert.ok(painted(s).every(([x, y]) => s.markers[y * 9 + x] === 3));
});

test("a stroke along an edge stays in its rows (no wrap into the next row)", () => {
  for (const [x, y] of [[-0.5, 2], [5.4, 2], [2, -3], [2, 6.5]]) {
    const s = new Strokes(5, 4);
    s.begin(1, 4);
    s.moveTo(x, y);
    s.end();
    for (const [px, py] of painted(s)) {
      assert.ok(Math.hypot(px + 0.5 - x, py + 0.5 - y) <= 2, `(${px}, ${py}) painted by a dab at (${x}, ${y})`);
    }
  }
});

test("a fast stroke leaves no gaps between its points", () => {
  const s = new Strokes(100, 3);
  s.begin(1, 1);
  s.moveTo(0.5, 1.5);
  s.moveTo(99.5, 1.5);
  s.end();
  for (let x = 0; x < 100; x++) assert.equal(s.markers[100 + x], 1, "x = " + x);
});

test("undo and redo step over whole strokes, overlapping ones and the eraser included", () => {
  const s = new Strokes(20, 20);
  const snapshot = () => Uint8Array.from(s.markers);
  const states = [snapshot()];
  for (const [id, y] of [[1, 5], [2, 6], [0, 5.5]]) {
    s.begin(id, 3);
    s.moveTo(2, y);
    s.moveTo(17, y);
    assert.equal(s.end(), true);
    states.push(snapshot());
  }
  for (let k = states.length - 2; k >= 0; k--) {
    assert.equal(s.undo(), true);
    assert.deepEqual(snapshot(), states[k]);
  }
  assert.equal(s.undo(), false);
  for (let k = 1; k < states.length; k++) {
    assert.equal(s.redo(), true);
    assert.deepEqual(snapshot(), states[k]);
  }
  assert.equal(s.redo(), false);
  // A new stroke after an undo drops what could be redone.
  s.undo();
  s.begin(1, 1);
  s.moveTo(0.5, 0.5);
  s.end();
  assert.equal(s.redo(), false);
});

test("a stroke that changes nothing is no undo step", () => {
  const s = new Strokes(10, 10);
  s.begin(0, 5);  // erasing where nothing is
  s.moveTo(5, 5);
  assert.equal(s.end(), false);
  assert.equal(s.undoStack.length, 0);
});

test("saved strokes load from run lengths through the ids of their colours", () => {
  const s = new Strokes(4, 2);
  s.load([0, 2, 1, 3, 2, 1, 0, 2], [7, 9]);
  assert.deepEqual([...s.markers], [0, 0, 7, 7, 7, 9, 0, 0]);
  assert.deepEqual([...s.used()].sort(), [7, 9]);
  assert.equal(s.undo(), false);
});

test("a labelling is kept with the strokes that made it, per mode", () => {
  const s = new Strokes(10, 10);
  s.begin(1, 2);
  s.moveTo(3, 3);
  s.end();
  s.remember("quality", "first");
  s.begin(2, 2);
  s.moveTo(7, 7);
  s.end();
  assert.equal(s.cached("quality"), null);
  s.remember("quality", "second");
  s.undo();
  assert.equal(s.cached("quality"), "first");
  assert.equal(s.cached("default"), null);
  s.redo();
  assert.equal(s.cached("quality"), "second");
});
