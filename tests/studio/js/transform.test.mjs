// Where the image is drawn: fitting, the two ways between image and canvas
// pixels, zoom about a point, pan.
import { test } from "node:test";
import assert from "node:assert/strict";
import { MAX_SCALE, MIN_SCALE, fitted, panned, toCanvas, toImage, zoomedAbout } from "../../../src/studio/labelspread_studio/static/transform.js";

const close = (a, b) => a.forEach((v, k) => assert.ok(Math.abs(v - b[k]) < 1e-9, `${a} != ${b}`));

test("a fitted image is centred and whole, for wide and tall canvases", () => {
  for (const [w, h, iw, ih] of [[1000, 500, 600, 400], [300, 900, 600, 400], [640, 480, 640, 480]]) {
    const t = fitted(w, h, iw, ih);
    const [x0, y0] = toCanvas(t, 0, 0);
    const [x1, y1] = toCanvas(t, iw, ih);
    assert.ok(x0 >= 0 && y0 >= 0 && x1 <= w && y1 <= h);
    close([x0 + x1, y0 + y1], [w, h]);
    assert.ok(Math.abs(x1 - x0 - 0.96 * w) < 1e-9 || Math.abs(y1 - y0 - 0.96 * h) < 1e-9);
  }
});

test("image and canvas pixels map both ways", () => {
  const t = { scale: 2.5, ox: -30, oy: 12 };
  for (const [x, y] of [[0, 0], [10.25, 3], [599, 399]]) close(toImage(t, ...toCanvas(t, x, y)), [x, y]);
});

test("zooming keeps the image pixel under the pointer, within the scale bounds", () => {
  const t = { scale: 1, ox: 5, oy: 7 };
  for (const factor of [2, 0.5, 1e6, 1e-6]) {
    const z = zoomedAbout(t, 120, 80, factor);
    assert.ok(z.scale >= MIN_SCALE && z.scale <= MAX_SCALE);
    close(toImage(z, 120, 80), toImage(t, 120, 80));
  }
  close(toImage(panned(t, 10, -4), 130, 76), toImage(t, 120, 80));
});
