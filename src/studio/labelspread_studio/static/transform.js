// Where the image is drawn on the canvas: image pixel (x, y) at
// (x * scale + ox, y * scale + oy) canvas pixels. Plain values, no page code.

export const MIN_SCALE = 0.02;
export const MAX_SCALE = 64;

// The whole image in a canvas of width x height pixels, centred, with a
// margin of 2 % a side.
export function fitted(width, height, imageWidth, imageHeight) {
  const scale = Math.min(width / imageWidth, height / imageHeight) * 0.96;
  return { scale, ox: (width - imageWidth * scale) / 2, oy: (height - imageHeight * scale) / 2 };
}

export function toImage(t, px, py) {
  return [(px - t.ox) / t.scale, (py - t.oy) / t.scale];
}

export function toCanvas(t, x, y) {
  return [x * t.scale + t.ox, y * t.scale + t.oy];
}

// Zoomed by factor about canvas point (px, py), which stays over the same
// image pixel; the scale is kept within MIN_SCALE .. MAX_SCALE.
export function zoomedAbout(t, px, py, factor) {
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, t.scale * factor));
  return { scale, ox: px - (px - t.ox) * (scale / t.scale), oy: py - (py - t.oy) * (scale / t.scale) };
}

export function panned(t, dx, dy) {
  return { scale: t.scale, ox: t.ox + dx, oy: t.oy + dy };
}
