#!/usr/bin/env python3
"""A picture strip of a labelled video: one row per frame, the frame, its
truth and the result side by side, written as a PNG.

    python3 bench/videostrip.py OUT.png FRAME_PATTERN TRUTH_PATTERN RESULT_PATTERN F [F ...]

The patterns hold one printf integer conversion; all pictures are binary
PPMs of one size.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from videoscore import read_ppm, write_png  # noqa: E402


def main():
    out, patterns, frames = sys.argv[1], sys.argv[2:5], [int(f) for f in sys.argv[5:]]
    gap = 4
    rows, width = [], 0
    for n, f in enumerate(frames):
        pictures = [read_ppm(p % f) for p in patterns]
        w, h = pictures[0][0], pictures[0][1]
        width = 3 * w + 2 * gap
        for y in range(h):
            line = b""
            for k, (_, _, pixels) in enumerate(pictures):
                line += b"".join(pixels[y * w:(y + 1) * w])
                if k < 2:
                    line += b"\xff" * (3 * gap)
            rows.append(line)
        if n + 1 < len(frames):
            rows.extend([b"\xff" * (3 * width)] * gap)
    write_png(out, width, len(rows), b"".join(rows))


if __name__ == "__main__":
    main()
