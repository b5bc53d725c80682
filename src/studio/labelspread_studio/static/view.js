// The canvas: the image, the labelling (or one label's membership, or the
// uncertainty) over it at an opacity, and the strokes on top; zoom about the
// pointer and pan. Image pixel (x, y) is drawn at (x * scale + ox, y * scale + oy).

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
    new ResizeObserver(() => this.resize()).observe(canvas);
  }

  resize() {
    const r = window.devicePixelRatio || 1;
    this.canvas.width = Math.max(1, Math.round(this.canvas.clientWidth * r));
    this.canvas.height = Math.max(1, Math.round(this.canvas.clientHeight * r));
    this.draw();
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

  fit() {
    if (!this.image) return;
    const r = window.devicePixelRatio || 1;
    const w = this.canvas.clientWidth * r, h = this.canvas.clientHeight * r;
    this.scale = Math.min(w / this.width, h / this.height) * 0.96;
    this.ox = (w - this.width * this.scale) / 2;
    this.oy = (h - this.height * this.scale) / 2;
    this.draw();
  }

  // Image coordinates of a pointer event, and back to client coordinates.
  toImage(e) {
    const rect = this.canvas.getBoundingClientRect();
    const r = window.devicePixelRatio || 1;
    return [((e.clientX - rect.left) * r - this.ox) / this.scale, ((e.clientY - rect.top) * r - this.oy) / this.scale];
  }

  toClient(x, y) {
    const rect = this.canvas.getBoundingClientRect();
    const r = window.devicePixelRatio || 1;
    return [rect.left + (x * this.scale + this.ox) / r, rect.top + (y * this.scale + this.oy) / r];
  }

  zoomAt(e, factor) {
    const rect = this.canvas.getBoundingClientRect();
    const r = window.devicePixelRatio || 1;
    const px = (e.clientX - rect.left) * r, py = (e.clientY - rect.top) * r;
    const scale = Math.min(64, Math.max(0.02, this.scale * factor));
    this.ox = px - (px - this.ox) * (scale / this.scale);
    this.oy = py - (py - this.oy) * (scale / this.scale);
    this.scale = scale;
    this.draw();
  }

  panBy(dx, dy) {
    const r = window.devicePixelRatio || 1;
    this.ox += dx * r;
    this.oy += dy * r;
    this.draw();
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
