#!/usr/bin/env python3
"""Helpers of examples/quality.sh (standard library only).

  qualitytools.py points TRUTH OUT STEP
      sparse-label image OUT: every STEP-th pixel in both directions (starting
      at STEP/2) in its colour in TRUTH, white elsewhere; void (white) truth
      pixels give no point.
  qualitytools.py strip OUT.png IMAGE LABELS PANEL...
      one PNG row: IMAGE with the labelled pixels of LABELS drawn on it (each
      grown by one pixel so single points show), then each PANEL picture,
      4 white pixels apart.
"""
import struct
import sys
import zlib


def read_pnm(path):
    data = open(path, 'rb').read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            while data[i:i + 1] not in (b'\n', b''):
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    i += 1
    if fields[0] not in (b'P5', b'P6') or int(fields[3]) != 255:
        raise SystemExit('%s: not an 8-bit binary PPM or PGM' % path)
    w, h = int(fields[1]), int(fields[2])
    channels = 3 if fields[0] == b'P6' else 1
    pixels = data[i:i + w * h * channels]
    if len(pixels) != w * h * channels:
        raise SystemExit('%s: file ends early' % path)
    if channels == 1:
        pixels = bytes(v for v in pixels for _ in range(3))
    return w, h, bytearray(pixels)


def write_png(path, w, h, rgb):
    raw = b''.join(b'\x00' + bytes(rgb[y * w * 3:(y + 1) * w * 3]) for y in range(h))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def points(truth, out, step):
    w, h, t = read_pnm(truth)
    labels = bytearray(b'\xff' * (w * h * 3))
    for y in range(step // 2, h, step):
        for x in range(step // 2, w, step):
            c = t[(y * w + x) * 3:(y * w + x) * 3 + 3]
            if c != b'\xff\xff\xff':
                labels[(y * w + x) * 3:(y * w + x) * 3 + 3] = c
    with open(out, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + bytes(labels))


def strip(out, image, labels, panels):
    w, h, img = read_pnm(image)
    lw, lh, lab = read_pnm(labels)
    if (lw, lh) != (w, h):
        raise SystemExit('%s: size differs from %s' % (labels, image))
    marked = bytearray(img)
    for y in range(h):
        for x in range(w):
            c = lab[(y * w + x) * 3:(y * w + x) * 3 + 3]
            if c == b'\xff\xff\xff':
                continue
            for yy in range(max(0, y - 1), min(h, y + 2)):
                for xx in range(max(0, x - 1), min(w, x + 2)):
                    marked[(yy * w + xx) * 3:(yy * w + xx) * 3 + 3] = c
    pictures = [(w, h, marked)] + [read_pnm(p) for p in panels]
    gap = 4
    total = sum(p[0] for p in pictures) + gap * (len(pictures) - 1)
    height = max(p[1] for p in pictures)
    rows = bytearray()
    for y in range(height):
        for k, (pw, ph, px) in enumerate(pictures):
            if k:
                rows += b'\xff' * (gap * 3)
            rows += px[y * pw * 3:(y + 1) * pw * 3] if y < ph else b'\xff' * (pw * 3)
    write_png(out, total, height, rows)


if __name__ == '__main__':
    if len(sys.argv) == 5 and sys.argv[1] == 'points':
        points(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) >= 5 and sys.argv[1] == 'strip':
        strip(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    else:
        raise SystemExit(__doc__)
