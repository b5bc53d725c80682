"""Stroke pictures as paint programs export them, through labelspread
without an option: strokes 2 to 12 pixels wide scaled with each filter, on
a white and on a transparent layer, as PNG. Every stroke colour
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
from PIL import Image  # noqa: E402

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
