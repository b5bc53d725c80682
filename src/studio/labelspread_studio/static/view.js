// The canvas: the image, the labelling (or one label's membership, or the
// uncertainty) over it at an opacity, and the strokes on top; zoom about the
// pointer and pan (the arithmetic in transform.js).
import { fitted, panned, toCanvas, toImage, zoomedAbout } from "./transform.js";

export class View {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext("2d");
    this.scale = 1;
    this.ox = 0;
    this.oy = 0;
    this.image = null;
    this.overlay = null;
    this.strokes = null;
    this.opacity = 0.5;
    this.isFitted = true;
    new ResizeObserver(() => this.resize()).observe(canvas);
  }

  resize() {
    const r = window.devicePixelRatio || 1;
    this.canvas.width = Math.max(1, Math.round(this.canvas.clientWidth * r));
    this.canvas.height = Math.max(1, Math.round(this.canvas.clientHeight * r));
    // A fitted image stays fitted as the window changes; a zoomed one stays put.
    if (this.isFitted) this.fit();
    else this.draw();
  }

  setImage(bitmap, width, height) {
    this.image = bitmap;
    this.width = width;
    this.height = height;
    this.overlay = this.layer();
    this.strokes = this.layer();
    this.fit();
  }

  layer() {
    const c = document.createElement("canvas");
    c.width = this.width;
    c.height = this.height;
    return c;
  }

  get transform() {
    return { scale: this.scale, ox: this.ox, oy: this.oy };
  }

  set transform(t) {
    ({ scale: this.scale, ox: this.ox, oy: this.oy } = t);
    this.draw();
  }

  // Canvas pixels of a point given in client (CSS) pixels.
  canvasPoint(clientX, clientY) {
    const rect = this.canvas.getBoundingClientRect();
    const r = window.devicePixelRatio || 1;
    return [(clientX - rect.left) * r, (clientY - rect.top) * r];
  }

  fit() {
    if (!this.image) return;
    const r = window.devicePixelRatio || 1;
    this.transform = fitted(this.canvas.clientWidth * r, this.canvas.clientHeight * r, this.width, this.height);
    this.isFitted = true;
  }

  // Image coordinates of a pointer event, and back to client coordinates.
  toImage(e) {
    return toImage(this.transform, ...this.canvasPoint(e.clientX, e.clientY));
  }

  toClient(x, y) {
    const rect = this.canvas.getBoundingClientRect();
    const r = window.devicePixelRatio || 1;
    const [px, py] = toCanvas(this.transform, x, y);
    return [rect.left + px / r, rect.top + py / r];
  }

  zoomAt(e, factor) {
    this.isFitted = false;
    this.transform = zoomedAbout(this.transform, ...this.canvasPoint(e.clientX, e.clientY), factor);
  }

  panBy(dx, dy) {
    const r = window.devicePixelRatio || 1;
    this.isFitted = false;
    this.transform = panned(this.transform, dx * r, dy * r);
  }

  // Paints the overlay from the labelling for the chosen view.
  paintOverlay(result, mode, colourOf, selected) {
    const ctx = this.overlay.getContext("2d");
    const pixels = ctx.createImageData(this.width, this.height);
    const out = pixels.data;
    if (result && mode !== "none") {
      const n = this.width * this.height;
      if (mode === "labelling") {
        const colours = new Map(result.labels.map((id) => [id, colourOf(id)]));
        for (let p = 0; p < n; p++) {
          const c = colours.get(result.hard[p]);
          if (!c) continue;
          out[4 * p] = c[0]; out[4 * p + 1] = c[1]; out[4 * p + 2] = c[2]; out[4 * p + 3] = 255;
        }
      } else if (mode === "soft") {
        const k = result.labels.indexOf(selected);
        const c = colourOf(selected);
        for (let p = 0; p < n; p++) {
          const m = k < 0 ? 0 : result.soft[k][p];
          // Membership 1 in the label's colour, 0 in black.
          out[4 * p] = (c[0] * m) / 255; out[4 * p + 1] = (c[1] * m) / 255; out[4 * p + 2] = (c[2] * m) / 255;
          out[4 * p + 3] = 255;
        }
      } else {
        for (let p = 0; p < n; p++) {
          let top = 0;
          for (const plane of result.soft) top = Math.max(top, plane[p]);
          const u = 255 - top;  // 1 minus the largest membership, on 0..255
          const v = Math.min(255, u * 2);  // at most 1 - 1/2 with two labels: scaled to full range
          out[4 * p] = v; out[4 * p + 1] = v * 0.6; out[4 * p + 2] = 255 - v; out[4 * p + 3] = 255;
        }
      }
    }
    ctx.putImageData(pixels, 0, 0);
    this.draw();
  }

  // Repaints the strokes inside box [x0, y0, x1, y1] (all when null).
  paintStrokes(markers, colourOf, box) {
    const [x0, y0, x1, y1] = box || [0, 0, this.width - 1, this.height - 1];
    const w = x1 - x0 + 1, h = y1 - y0 + 1;
    const ctx = this.strokes.getContext("2d");
    const pixels = ctx.createImageData(w, h);
    const out = pixels.data;
    const cache = new Map();
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const id = markers[(y0 + y) * this.width + x0 + x];
        if (!id) continue;
        if (!cache.has(id)) cache.set(id, colourOf(id));
        const c = cache.get(id), q = 4 * (y * w + x);
        out[q] = c[0]; out[q + 1] = c[1]; out[q + 2] = c[2]; out[q + 3] = 255;
      }
    ctx.putImageData(pixels, x0, y0);
    this.draw();
  }

  draw() {
    const ctx = this.context;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    if (!this.image) return;
    ctx.setTransform(this.scale, 0, 0, this.scale, this.ox, this.oy);
    ctx.imageSmoothingEnabled = this.scale < 1;
    ctx.drawImage(this.image, 0, 0);
    ctx.globalAlpha = this.opacity;
    ctx.drawImage(this.overlay, 0, 0);
    ctx.globalAlpha = 1;
    ctx.drawImage(this.strokes, 0, 0);
  }
}
