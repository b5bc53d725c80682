"""Stroke pictures as paint programs export them, through labelspread
without an option: strokes 2 to 12 pixels wide scaled with each filter, on
a white and on a transparent layer, as PNG, and on white as JPEG at a few
qualities. Every stroke colour
must be found, no other label, and the labelling must stay within 0.005 of
the one from the same strokes drawn hard-edged.

Run with LABELSPREAD_BIN set (ctest does): python3 test_painted_strokes.py
"""
import importlib.util
import os
import subprocess
import sys

if __name__ == "__main__":
    missing = [m for m in ("pytest", "PIL") if importlib.util.find_spec(m) is None]
    if missing:
        print("skipped: the painted-stroke tests need " + " and ".join(missing) + " for " + sys.executable +
              " (Debian: python3-pytest python3-pil)")
        sys.exit(77)
    import pytest
    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", __file__]))

import pytest  # noqa: E402
from PIL import Image, ImageDraw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import painted_strokes as P  # noqa: E402

LABELSPREAD = os.environ.get("LABELSPREAD_BIN", "labelspread")


def run(folder, strokes_name, *options, status=0):
    result = subprocess.run([LABELSPREAD, *options, "--output-dir", "out", "scene.ppm", "0", strokes_name],
                            cwd=folder, capture_output=True, text=True)
    assert result.returncode == status, result.stdout + result.stderr
    return result


def classes_of(folder):
    """Every pixel's class: the true stroke colour nearest its result colour."""
    dense = Image.open(os.path.join(folder, "out", "scene_dense.ppm")).convert("RGB")
    label_colours = sorted(set(dense.getdata()))

    def nearest(c):
        return min(range(len(P.COLOURS)), key=lambda k: sum((a - b) ** 2 for a, b in zip(c, P.COLOURS[k])))

    return [nearest(c) for c in dense.getdata()], label_colours


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    path = tmp_path_factory.mktemp("painted")
    P.scene().save(path / "scene.ppm")
    return path


_hard = {}


def hard_classes(folder, width):
    if width not in _hard:
        P.hard_edged(width).save(folder / "hard.png")
        run(folder, "hard.png")
        _hard[width] = classes_of(folder)[0]
    return _hard[width]


CASES = [(w, f, layer) for w in (2, 3, 5, 8, 12) for f in P.FILTERS for layer in ("white", "transparent")]


@pytest.mark.parametrize("width,filter_name,layer", CASES)
def test_every_stroke_colour_and_no_other(folder, width, filter_name, layer):
    P.exported(width, filter_name, layer).save(folder / "strokes.png")
    result = run(folder, "strokes.png")
    assert "number of labels:  4\n" in result.stdout, result.stdout
    assert result.stderr == ""
    # Blends were gathered: a line says so (nearest scaling makes none).
    assert ("stroke colours:" in result.stdout) == (filter_name != "nearest"), result.stdout
    classes, label_colours = classes_of(folder)
    # One label per stroke colour, each in (nearly) that colour.
    assert len(label_colours) == 4
    found = sorted(min(range(4), key=lambda k: sum((a - b) ** 2 for a, b in zip(c, P.COLOURS[k])))
                   for c in label_colours)
    assert found == [0, 1, 2, 3]
    differ = sum(a != b for a, b in zip(classes, hard_classes(folder, width))) / len(classes)
    assert differ <= 0.005, differ


# JPEG exports: compression shifts and bleeds the colours (the colour planes
# at half resolution unless subsampling 0), read by the lossy reading.
JPEG_CASES = [(w, f, q, sub) for w in (2, 3, 5, 8, 12)
              for f, q, sub in (("nearest", 75, 2), ("bilinear", 90, 2), ("lanczos", 95, 2), ("bicubic", 95, 0))]


@pytest.mark.parametrize("width,filter_name,quality,subsampling", JPEG_CASES)
def test_jpeg_strokes_every_stroke_colour_and_no_other(folder, width, filter_name, quality, subsampling):
    P.exported(width, filter_name, "white").save(folder / "strokes.jpg", quality=quality, subsampling=subsampling)
    result = run(folder, "strokes.jpg")
    assert "number of labels:  4\n" in result.stdout, result.stdout
    assert "read as 4 stroke colours (a JPEG picture" in result.stdout, result.stdout
    assert result.stderr == ""
    classes, label_colours = classes_of(folder)
    found = sorted(min(range(4), key=lambda k: sum((a - b) ** 2 for a, b in zip(c, P.COLOURS[k])))
                   for c in label_colours)
    assert found == [0, 1, 2, 3]
    differ = sum(a != b for a, b in zip(classes, hard_classes(folder, width))) / len(classes)
    assert differ <= 0.005, differ


def test_jpeg_strokes_that_touch_and_cross(folder):
    """Nine colours (orange between red and yellow, grey a lighter black)
    in strokes 2, 5 and 12 pixels wide, crossed by one red stroke: where
    they cross, compression mixes the two colours; no mix becomes a label."""
    colours = [(0, 0, 0), (230, 30, 30), (250, 130, 0), (250, 200, 0), (40, 170, 40), (0, 180, 200),
               (40, 60, 230), (150, 40, 180), (128, 128, 128)]
    big = Image.new("RGB", (P.W * 5, P.H * 5), (255, 255, 255))
    draw = ImageDraw.Draw(big)
    for i, colour in enumerate(colours):
        x = 10 + 20 * i
        draw.line([(x * 5, 8 * 5), ((x + 8) * 5, 120 * 5)], fill=colour, width=(2, 5, 12)[i % 3] * 5)
    draw.line([(4 * 5, 60 * 5), (188 * 5, 70 * 5)], fill=colours[1], width=5 * 5)
    big.resize((P.W, P.H), Image.BILINEAR).save(folder / "crossing.jpg", quality=90)
    result = run(folder, "crossing.jpg")
    assert "number of labels:  9\n" in result.stdout, result.stdout
    dense = Image.open(os.path.join(folder, "out", "scene_dense.ppm")).convert("RGB")
    nearest = sorted(min(range(9), key=lambda k: sum((a - b) ** 2 for a, b in zip(c, colours[k])))
                     for c in set(dense.getdata()))
    assert nearest == list(range(9))


def test_jpeg_strokes_exact_colours_and_ppm(folder):
    """--exact-colours keeps every colour of a JPEG picture a label (too
    many here); the same strokes as PPM keep the exact reading."""
    P.exported(5, "bilinear", "white").save(folder / "strokes.jpg", quality=90)
    result = run(folder, "strokes.jpg", "--exact-colours", status=2)
    assert "distinct colours, each one a label: at most 256" in result.stderr
    P.hard_edged(5).save(folder / "strokes.ppm")
    result = run(folder, "strokes.ppm")
    assert "number of labels:  4\n" in result.stdout and "stroke colours:" not in result.stdout


def test_jpeg_strokes_with_a_class_table(folder):
    """The stroke colours read match the table's classes (thin strokes whose
    colours compression paled too); a stroke colour the table lacks stops
    the run."""
    table = ["%d c%d #%02X%02X%02X" % ((k + 1, k) + c) for k, c in enumerate(P.COLOURS)]
    (folder / "classes.txt").write_text("\n".join(table) + "\n")
    (folder / "three.txt").write_text("\n".join(table[:3]) + "\n")
    for width in (2, 12):
        P.exported(width, "bilinear", "white").save(folder / "strokes.jpg", quality=75)
        result = run(folder, "strokes.jpg", "--classes", "classes.txt")
        assert "(4 classes, 4 drawn)" in result.stdout and result.stderr == ""
    result = run(folder, "strokes.jpg", "--classes", "three.txt", status=2)
    assert "are no class of the table" in result.stderr


def test_exact_colours_keeps_every_colour(folder):
    """Every colour a label: too many here, and the message names the
    option that reads the strokes by their colours."""
    P.exported(5, "bilinear", "white").save(folder / "strokes.png")
    result = run(folder, "strokes.png", "--exact-colours", status=2)
    assert "stroke colours:" not in result.stdout
    assert "distinct colours, each one a label: at most 256" in result.stderr
    assert "--antialiased" in result.stderr


def test_hard_edged_colours_that_are_blends_of_one_another_stay_apart(folder):
    """Flat strokes of red, pink (red halfway to white) and black, grey: four
    labels, read exactly (no line about blends)."""
    picture = Image.new("RGB", (P.W, P.H), (255, 255, 255))
    for i, colour in enumerate([(255, 0, 0), (255, 128, 128), (0, 0, 0), (128, 128, 128)]):
        picture.paste(colour, (10 + 40 * i, 20, 30 + 40 * i, 100))
    picture.save(folder / "strokes.png")
    result = run(folder, "strokes.png")
    assert "number of labels:  4\n" in result.stdout
    assert "stroke colours:" not in result.stdout
