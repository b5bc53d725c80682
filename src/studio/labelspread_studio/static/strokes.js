// The strokes of one image: one label id per pixel (0: none), painted with a
// round brush, with undo and redo over whole strokes.

export class Strokes {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.markers = new Uint8Array(width * height);
    this.undoStack = [];
    this.redoStack = [];
    this.current = null;
  }

  // Starts a stroke of label id (0 erases) with a brush of the given
  // diameter in image pixels.
  begin(id, diameter) {
    this.current = { id, radius: Math.max(0.5, diameter / 2), changed: new Map(), last: null };
  }

  // Paints the brush along the segment from the last point to (x, y);
  // returns the bounding box of the pixels changed, or null.
  moveTo(x, y) {
    const s = this.current;
    if (!s) return null;
    const from = s.last || [x, y];
    s.last = [x, y];
    const length = Math.hypot(x - from[0], y - from[1]);
    const steps = Math.max(1, Math.ceil(length * 2));
    let box = null;
    for (let i = 0; i <= steps; i++) {
      const t = i / steps;
      const b = this.dab(from[0] + t * (x - from[0]), from[1] + t * (y - from[1]));
      if (b) box = box ? [Math.min(box[0], b[0]), Math.min(box[1], b[1]), Math.max(box[2], b[2]), Math.max(box[3], b[3])] : b;
    }
    return box;
  }

  dab(cx, cy) {
    const s = this.current;
    const r = s.radius;
    const x0 = Math.max(0, Math.floor(cx - r)), x1 = Math.min(this.width - 1, Math.ceil(cx + r));
    const y0 = Math.max(0, Math.floor(cy - r)), y1 = Math.min(this.height - 1, Math.ceil(cy + r));
    if (x0 > x1 || y0 > y1) return null;
    for (let y = y0; y <= y1; y++)
      for (let x = x0; x <= x1; x++) {
        const dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        if (dx * dx + dy * dy > r * r) continue;
        const i = y * this.width + x;
        if (this.markers[i] === s.id) continue;
        if (!s.changed.has(i)) s.changed.set(i, this.markers[i]);
        this.markers[i] = s.id;
      }
    return [x0, y0, x1, y1];
  }

  // Ends the stroke; returns true when it changed a pixel.
  end() {
    const s = this.current;
    this.current = null;
    if (!s || s.changed.size === 0) return false;
    const indices = Int32Array.from(s.changed.keys());
    const before = Uint8Array.from(s.changed.values());
    this.undoStack.push({ indices, before, after: s.id });
    this.redoStack = [];
    return true;
  }

  undo() {
    const step = this.undoStack.pop();
    if (!step) return false;
    step.indices.forEach((p, k) => { this.markers[p] = step.before[k]; });
    this.redoStack.push(step);
    return true;
  }

  redo() {
    const step = this.redoStack.pop();
    if (!step) return false;
    step.indices.forEach((p) => { this.markers[p] = step.after; });
    this.undoStack.push(step);
    return true;
  }

  // Replaces the strokes by saved ones: run lengths [value, count, ...] with
  // values mapped through ids.
  load(runs, ids) {
    let p = 0;
    for (let k = 0; k < runs.length; k += 2) {
      this.markers.fill(runs[k] === 0 ? 0 : ids[runs[k] - 1], p, p + runs[k + 1]);
      p += runs[k + 1];
    }
    this.undoStack = [];
    this.redoStack = [];
  }

  // The labelling computed for the strokes as they are now in a mode, kept
  // with the undo step that made them so.
  remember(mode, result) {
    const top = this.undoStack[this.undoStack.length - 1] || this;
    top.results = { ...(top.results || {}), [mode]: result };
  }

  cached(mode) {
    const top = this.undoStack[this.undoStack.length - 1] || this;
    return top.results ? top.results[mode] || null : null;
  }

  used() {
    const seen = new Set(this.markers);
    seen.delete(0);
    return seen;
  }
}
