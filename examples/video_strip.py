"""Picture strip of a video labelled from strokes: frame FIRST with its strokes
drawn over it, then the labelling over the frames given, side by side.

    python3 examples/video_strip.py PATTERN STROKES OUT STRIP.png FIRST F1 F2 ...

PATTERN and STROKES as for examples/video-from-strokes.sh, OUT its results
folder (the _denseOUT pictures of every frame). Needs python3-pil.
"""
import os
import sys

from PIL import Image


def main(argv):
    if len(argv) < 6:
        print(__doc__, file=sys.stderr)
        return 1
    pattern, strokes, out, strip, first = argv[0], argv[1], argv[2], argv[3], int(argv[4])
    frame = Image.open(pattern % first).convert("RGB")
    marks = Image.open(strokes).convert("RGBA")
    # Stroke pixels are those that are neither white nor transparent.
    mask = Image.new("L", marks.size, 0)
    mask.putdata([0 if a == 0 or (r, g, b) == (255, 255, 255) else 255 for r, g, b, a in marks.getdata()])
    frame.paste(marks.convert("RGB"), (0, 0), mask)
    tiles = [frame]
    for f in argv[5:]:
        name = os.path.splitext(os.path.basename(pattern % int(f)))[0]
        tiles.append(Image.open(os.path.join(out, name + "_denseOUT.ppm")).convert("RGB"))
    gap = 4
    width = sum(t.width for t in tiles) + gap * (len(tiles) - 1)
    picture = Image.new("RGB", (width, max(t.height for t in tiles)), (255, 255, 255))
    x = 0
    for t in tiles:
        picture.paste(t, (x, 0))
        x += t.width + gap
    picture.save(strip, optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
