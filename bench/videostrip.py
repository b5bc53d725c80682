#!/usr/bin/env python3
"""A picture strip of a labelled video: one row per frame, the frame, its
truth and the result side by side, written as a PNG.

    python3 bench/videostrip.py OUT.png FRAME_PATTERN TRUTH_PATTERN RESULT_PATTERN F [F ...]

The patterns hold one printf integer conversion; all pictures are binary
PPMs of one size.
"""
import struct
import sys
import zlib

sys.path.insert(0, __import__("os").path.dirname(__file__))
from videoscore import read_ppm  # noqa: E402


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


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
    write_png(out, width, len(rows), rows)


if __name__ == "__main__":
    main()
