"""labelspread-export on the index pictures of real runs: the JSON's masks,
decoded here from the format's description (run lengths of 0 and 1 in
turn, column by column from the top left, 0 first), are the index
pictures' classes; areas and boxes match; --to-index gives the index
pictures back; bad input is one message and status 2.

Run with LABELSPREAD_BIN and LABELSPREAD_SOURCE_DIR set (ctest does).
"""
import importlib.util
import json
import os
import subprocess
import sys

if __name__ == "__main__":
    missing = [m for m in ("pytest", "PIL", "numpy") if importlib.util.find_spec(m) is None]
    if missing:
        print("skipped: the export tests need " + " and ".join(missing) + " for " + sys.executable)
        sys.exit(77)
    import pytest
    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", __file__]))

import pytest  # noqa: E402
from PIL import Image  # noqa: E402

LABELSPREAD = os.environ.get("LABELSPREAD_BIN", "labelspread")
SOURCE = os.environ.get("LABELSPREAD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EXPORT = os.path.join(SOURCE, "src", "studio", "labelspread_studio", "export.py")
CLASSES = "# index name colour\n2 object-a #FF0000\n5 object-b 0 160 0\n7 object-c #0000FF\n9 ground 255 200 0\n"


def decode(segmentation):
    """The mask of an uncompressed run-length segmentation as rows of 0/1,
    written from the format's description, without numpy."""
    h, w = segmentation["size"]
    column_major = []
    value = 0
    for count in segmentation["counts"]:
        column_major.extend([value] * count)
        value = 1 - value
    assert len(column_major) == h * w
    return [[column_major[x * h + y] for x in range(w)] for y in range(h)]


def export(*args, status=0):
    result = subprocess.run([sys.executable, EXPORT, *args], capture_output=True, text=True)
    assert result.returncode == status, result.stdout + result.stderr
    return result


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Index pictures of two runs on the example scene (its strokes in four
    colours), one without and one with a class table."""
    folder = tmp_path_factory.mktemp("export")
    for name in ("scene.ppm", "scene_labels.ppm"):
        with open(os.path.join(SOURCE, "examples", name), "rb") as f:
            (folder / name).write_bytes(f.read())
    strokes = Image.open(folder / "scene_labels.ppm").convert("RGB")
    colours = sorted({c for c in strokes.getdata() if c != (255, 255, 255)})
    table = {c: t for c, t in zip(colours, [(255, 0, 0), (0, 160, 0), (0, 0, 255), (255, 200, 0)])}
    strokes.putdata([table.get(c, c) for c in strokes.getdata()])
    strokes.save(folder / "strokes.png")
    (folder / "classes.txt").write_text(CLASSES)
    for out, options in (("plain", []), ("table", ["--classes", "classes.txt"])):
        subprocess.run([LABELSPREAD, "--index", *options, "--output-dir", out, "scene.ppm", "0", "strokes.png"],
                       cwd=folder, check=True, capture_output=True)
    return folder


@pytest.mark.parametrize("kind", ["plain", "table"])
def test_masks_are_the_index_pictures_and_come_back(runs, kind, tmp_path):
    picture = runs / kind / "scene_dense_index.png"
    options = ["--classes", str(runs / "classes.txt")] if kind == "table" else []
    export(*options, str(tmp_path / "coco.json"), str(picture))
    coco = json.loads((tmp_path / "coco.json").read_text())
    indices = Image.open(picture)
    h, w = indices.height, indices.width
    pixels = list(indices.getdata())
    assert coco["images"] == [{"id": 1, "file_name": "scene.ppm", "height": h, "width": w}]
    categories = {c["id"]: c for c in coco["categories"]}
    if kind == "table":
        assert sorted(categories) == [2, 5, 7, 9]
        assert categories[5]["name"] == "object-b" and categories[5]["color"] == [0, 160, 0]
    else:
        assert len(categories) == 4
    assert len(coco["annotations"]) == 4
    palette = indices.getpalette()
    covered = [0] * (h * w)
    for a in coco["annotations"]:
        category = categories[a["category_id"]]
        mask = decode(a["segmentation"])
        value = category["index"]
        # The category's colour is the index picture's colour for its value.
        assert palette[3 * value:3 * value + 3] == category["color"]
        expected = [[1 if pixels[y * w + x] == value else 0 for x in range(w)] for y in range(h)]
        assert mask == expected
        assert a["area"] == sum(map(sum, mask))
        xs = [x for row in mask for x, v in enumerate(row) if v]
        ys = [y for y, row in enumerate(mask) if any(row)]
        assert a["bbox"] == [min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1]
        for i in range(h * w):
            covered[i] += mask[i // w][i % w]
    assert covered == [1] * (h * w)

    export("--to-index", str(tmp_path / "back"), str(tmp_path / "coco.json"))
    back = Image.open(tmp_path / "back" / "scene_dense_index.png")
    assert back.mode == "P" and list(back.getdata()) == pixels
    assert [back.getpalette()[3 * v:3 * v + 3] for v in set(pixels)] == [palette[3 * v:3 * v + 3] for v in set(pixels)]


def test_file_names_and_a_batch(runs, tmp_path):
    """Each picture is one image, named by the image beside its results
    folder; categories of equal colour are one across pictures."""
    picture = runs / "plain" / "scene_dense_index.png"
    lone = tmp_path / "lone"
    lone.mkdir()
    (lone / "frame_0007_dense_index.png").write_bytes(picture.read_bytes())
    export(str(tmp_path / "two.json"), str(picture), str(lone / "frame_0007_dense_index.png"))
    coco = json.loads((tmp_path / "two.json").read_text())
    assert [i["file_name"] for i in coco["images"]] == ["scene.ppm", "frame_0007.png"]
    assert len(coco["categories"]) == 4 and len(coco["annotations"]) == 8


@pytest.mark.parametrize("args,message", [
    (["OUT.json", "@/scene.ppm"], "is no index picture"),
    (["OUT.json", "@/missing.png"], "cannot be read"),
    (["--classes", "@/bad.txt", "OUT.json", "@/plain/scene_dense_index.png"], "line 1"),
    (["--classes", "@/short.txt", "OUT.json", "@/table/scene_dense_index.png"], "no class of the table"),
    (["--to-index", "@/back", "@/scene.ppm"], "no JSON file"),
    (["--to-index", "@/back", "@/odd.json"], "not a COCO-style file"),
])
def test_bad_input(runs, tmp_path, args, message):
    (runs / "bad.txt").write_text("one red #FF0000\n")
    (runs / "short.txt").write_text("2 object-a #FF0000\n")
    (runs / "odd.json").write_text('{"images": [{"id": 1}], "categories": [], "annotations": []}')
    args = [a.replace("@", str(runs)).replace("OUT.json", str(tmp_path / "out.json")) for a in args]
    result = export(*args, status=2)
    assert message in result.stderr and result.stderr.startswith("labelspread-export: error: ")
    assert not (tmp_path / "out.json").exists() and not (tmp_path / "out.json.partial").exists()
