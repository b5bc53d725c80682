"""The strokes of a sparse-label picture as a person would draw them again:
per label colour (in labelspread's order) the two far ends of each connected
piece of one colour."""
import numpy as np
from PIL import Image


def scene_strokes(labels_path):
    """Returns (colours, strokes): colours in raster order of first pixel,
    strokes as (label index, [(x0, y0), (x1, y1)]) in raster order."""
    picture = np.asarray(Image.open(labels_path).convert("RGB"))
    marked = (picture != 255).any(axis=2)
    colours, strokes = [], []
    seen = np.zeros(marked.shape, bool)
    for y, x in zip(*np.nonzero(marked)):
        colour = tuple(int(c) for c in picture[y, x])
        if colour not in colours:
            colours.append(colour)
        if seen[y, x]:
            continue
        piece, todo = [], [(y, x)]
        seen[y, x] = True
        while todo:
            cy, cx = todo.pop()
            piece.append((cx, cy))
            for ny in range(cy - 1, cy + 2):
                for nx in range(cx - 1, cx + 2):
                    if (0 <= ny < marked.shape[0] and 0 <= nx < marked.shape[1] and not seen[ny, nx]
                            and tuple(picture[ny, nx]) == colour):
                        seen[ny, nx] = True
                        todo.append((ny, nx))
        p = np.array(piece, float)
        centre = p.mean(axis=0)
        axis = np.linalg.svd(p - centre)[2][0]
        t = (p - centre) @ axis
        strokes.append((colours.index(colour), [tuple(p[t.argmin()]), tuple(p[t.argmax()])]))
    return colours, strokes


def paint(markers, value, segment, diameter):
    """Paints a stroke into markers as the page's brush does: discs of the
    diameter along the segment, a pixel inside when its centre is."""
    (x0, y0), (x1, y1) = [(x + 0.5, y + 0.5) for x, y in segment]
    r = max(0.5, diameter / 2)
    steps = max(1, int(np.ceil(np.hypot(x1 - x0, y1 - y0) * 2)))
    yy, xx = np.mgrid[0:markers.shape[0], 0:markers.shape[1]]
    for k in range(steps + 1):
        cx, cy = x0 + k / steps * (x1 - x0), y0 + k / steps * (y1 - y0)
        markers[(xx + 0.5 - cx) ** 2 + (yy + 0.5 - cy) ** 2 <= r * r] = value
