"""Stroke pictures as paint programs export them, made with PIL: strokes
drawn hard-edged at a larger size on a white or a transparent layer, then
scaled to the photograph's size with a resampling filter, saved as PNG (or
JPEG). Used by test_painted_strokes.py; run alone it writes one of them:

    python3 painted_strokes.py WIDTH FILTER LAYER OUT.png
"""
import random
import sys

from PIL import Image, ImageDraw

W, H = 192, 128
# One colour per class, as a user picks them: saturated and far apart.
COLOURS = [(40, 60, 230), (40, 170, 40), (230, 30, 30), (250, 200, 0)]
FILTERS = {
    "nearest": Image.NEAREST,
    "bilinear": Image.BILINEAR,
    "bicubic": Image.BICUBIC,
    "lanczos": Image.LANCZOS,
}
# The picture is drawn this many times larger and scaled down on export.
SCALE = 2.5


def class_at(x, y):
    """The true class of the point (x, y) of the scene: four regions."""
    if y < 40:
        return 0
    if x < 80 + 0.4 * (y - 40):
        return 1
    if y < 90:
        return 2
    return 3


# Stroke segments (x0, y0, x1, y1, class), each well inside its region.
SEGMENTS = [
    (14, 16, 170, 20, 0),
    (120, 10, 160, 28, 0),
    (16, 60, 60, 110, 1),
    (130, 50, 176, 74, 2),
    (118, 104, 180, 112, 3),
]


def scene():
    """The photograph: the four regions in grey-brown tones with noise."""
    base = [(120, 140, 170), (95, 118, 88), (105, 108, 102), (140, 120, 96)]
    rng = random.Random(7)
    image = Image.new("RGB", (W, H))
    pixels = image.load()
    for y in range(H):
        for x in range(W):
            b = base[class_at(x + 0.5, y + 0.5)]
            pixels[x, y] = tuple(max(0, min(255, v + rng.randint(-12, 12))) for v in b)
    return image


def _draw(size, scale, width, layer):
    mode, background = ("RGB", (255, 255, 255)) if layer == "white" else ("RGBA", (0, 0, 0, 0))
    picture = Image.new(mode, size, background)
    draw = ImageDraw.Draw(picture)
    for x0, y0, x1, y1, k in SEGMENTS:
        colour = COLOURS[k] + ((255,) if mode == "RGBA" else ())
        line = [(x0 * scale, y0 * scale), (x1 * scale, y1 * scale)]
        w = max(1, round(width * scale))
        draw.line(line, fill=colour, width=w)
        # Round ends, as a brush paints them.
        for cx, cy in line:
            r = w / 2
            draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=colour)
    return picture


def hard_edged(width):
    """The same strokes hard-edged on white: a pixel is a stroke's when the
    stroke covers at least half of it (in the larger drawing)."""
    big = _draw((round(W * SCALE), round(H * SCALE)), SCALE, width, "transparent")
    cover = big.getchannel("A").resize((W, H), Image.BOX)
    colour = big.resize((W, H), Image.NEAREST)
    picture = Image.new("RGB", (W, H), (255, 255, 255))
    for y in range(H):
        for x in range(W):
            if cover.getpixel((x, y)) >= 128:
                c = colour.getpixel((x, y))
                if c[3] == 0:  # the centre missed the stroke: its nearest stroke colour
                    c = _nearby(colour, x, y)
                picture.putpixel((x, y), c[:3])
    return picture


def _nearby(picture, x, y):
    for r in (1, 2):
        for dy in range(-r, r + 1):
            for dx in range(-r, r + 1):
                if 0 <= x + dx < W and 0 <= y + dy < H and picture.getpixel((x + dx, y + dy))[3]:
                    return picture.getpixel((x + dx, y + dy))
    return (255, 255, 255, 255)


def exported(width, filter_name, layer):
    """The strokes drawn SCALE times larger and scaled down with the filter."""
    big = _draw((round(W * SCALE), round(H * SCALE)), SCALE, width, layer)
    return big.resize((W, H), FILTERS[filter_name])


if __name__ == "__main__":
    exported(float(sys.argv[1]), sys.argv[2], sys.argv[3]).save(sys.argv[4])
