#!/usr/bin/env python3
"""A photograph at a chosen size for timing: a picture and its labels scaled
up (the picture bilinearly, the labels to the nearest pixel, so strokes
become brush strokes), with sensor-like noise (Gaussian, sigma 3 grey
levels per channel, fixed seed) on the picture.

  python3 bench/fullsizephoto.py PICTURE.ppm LABELS.ppm WIDTH HEIGHT OUT_DIR NAME

writes OUT_DIR/NAME.ppm and OUT_DIR/NAME_labels.ppm (numpy only)."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import qualitytools  # noqa: E402  (the picture reader of the examples)


def read_ppm(path):
    w, h, pixels = qualitytools.read_pnm(path)
    return np.frombuffer(bytes(pixels), np.uint8).reshape(h, w, 3)


def write_ppm(path, img):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (img.shape[1], img.shape[0]))
        f.write(np.ascontiguousarray(img, np.uint8).tobytes())


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    picture, labels = read_ppm(sys.argv[1]), read_ppm(sys.argv[2])
    W, H, out, name = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
    h, w = picture.shape[:2]
    # Sample positions of the pixel centres in the source.
    ys = np.clip((np.arange(H) + 0.5) * h / H - 0.5, 0, h - 1)
    xs = np.clip((np.arange(W) + 0.5) * w / W - 0.5, 0, w - 1)
    y0, x0 = np.floor(ys).astype(int), np.floor(xs).astype(int)
    y1, x1 = np.minimum(y0 + 1, h - 1), np.minimum(x0 + 1, w - 1)
    ty, tx = (ys - y0)[:, None, None], (xs - x0)[None, :, None]
    rng = np.random.RandomState(7)
    rows = []
    # Row bands keep the memory small at 12 megapixels.
    for a in range(0, H, 256):
        b = min(H, a + 256)
        p = picture.astype(np.float32)
        top = p[y0[a:b]][:, x0] * (1 - tx) + p[y0[a:b]][:, x1] * tx
        bottom = p[y1[a:b]][:, x0] * (1 - tx) + p[y1[a:b]][:, x1] * tx
        band = top * (1 - ty[a:b]) + bottom * ty[a:b] + rng.normal(0, 3, (b - a, W, 3))
        rows.append(np.clip(np.rint(band), 0, 255).astype(np.uint8))
    os.makedirs(out, exist_ok=True)
    write_ppm(os.path.join(out, name + ".ppm"), np.concatenate(rows))
    ny = np.minimum((np.arange(H) * h) // H, h - 1)
    nx = np.minimum((np.arange(W) * w) // W, w - 1)
    write_ppm(os.path.join(out, name + "_labels.ppm"), labels[ny][:, nx])


if __name__ == "__main__":
    main()
