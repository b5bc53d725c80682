"""What the studio reads back from its result folder is outside input (a
folder unpacked from an archive, a shared folder): save records, class
tables and saved strokes. Two images of one stem keep their own results,
and a save that fails or stops never leaves a mix or an early class table."""
import json
import os
import shutil
import time

import numpy as np
import pytest
from PIL import Image

from conftest import make_scene
from test_studio_http import SAVE_HEADER, request, saved_set, strokes_body, two_label_markers


@pytest.fixture
def scene(tmp_path):
    inside = tmp_path / "inside"
    inside.mkdir()
    make_scene(inside, 64, 48, 2)
    (tmp_path / "target.txt").write_text("target")
    (tmp_path / "victim.txt").write_text("victim")
    return inside


# A COMMIT record left in the result folder, and a file of its save folder.
HOSTILE_RECORDS = [
    ("list", b"[]"),
    ("not json", b"\xff{"),
    ("renames out", b'{"files": ["../../target.txt"], "remove": []}'),
    ("removes out", b'{"files": [], "remove": ["../../victim.txt"]}'),
    ("absolute", b'{"files": [], "remove": ["%s"]}'),
    ("another image's", b'{"files": ["other_dense.png"], "remove": []}'),
    ("hidden name", b'{"files": [".scene_x"], "remove": []}'),
    ("names as numbers", b'{"files": [1], "remove": []}'),
    ("extra key", b'{"files": [], "remove": [], "run": "x"}'),
    ("deep", b"[" * 100000 + b"]" * 100000),
]


@pytest.mark.parametrize("what,record", HOSTILE_RECORDS, ids=[r[0] for r in HOSTILE_RECORDS])
def test_a_hostile_save_record_is_refused_and_the_studio_starts(scene, studio_on, what, record):
    results = scene / "KestrumResults"
    stage = results / ".scene.saving-x"
    stage.mkdir(parents=True)
    record = record.replace(b"%s", str(scene.parent / "victim.txt").encode())
    (stage / "COMMIT").write_bytes(record)
    (scene / "target.txt").write_text("a folder file")
    (stage / "other_dense.png").write_text("from the record")
    studio = studio_on(scene)
    status, _, data = request(studio, "GET", "/api/images")
    assert status == 200
    assert (scene.parent / "target.txt").read_text() == "target"
    assert (scene / "target.txt").read_text() == "a folder file"
    assert (scene.parent / "victim.txt").read_text() == "victim"
    assert not (results / "other_dense.png").exists()
    errors = studio.errors()
    assert "Traceback" not in errors and str(stage / "COMMIT") in errors and "refused" in errors
    # The image opens and saves; the record is left as found.
    status, _, data = request(studio, "GET", "/api/image/scene.ppm")
    assert status == 200 and "refused" in json.loads(data)["save_problem"]
    status, _, data = request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))
    assert status == 200, data
    assert (stage / "COMMIT").read_bytes() == record


@pytest.mark.parametrize("name,why", [("sky\x1b[31m", "escape"), ("sky\x00", "NUL"), ("s\u200bky", "format")])
def test_label_names_are_printable_text(scene, studio_on, name, why):
    studio = studio_on(scene)
    header = dict(SAVE_HEADER, names={"1": name, "2": "road"})
    status, _, data = request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(header, two_label_markers()))
    assert status == 400 and b"printable" in data, why
    # A class table holding such a name is refused, naming the file.
    results = scene / "KestrumResults"
    results.mkdir(exist_ok=True)
    (results / "classes.txt").write_text("0 %s 200 0 0\n" % name)
    status, _, data = request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))
    assert status == 404 and b"classes.txt, line 1" in data, why


def test_two_images_of_one_stem_keep_their_own_results(scene, studio_on):
    """scene.ppm and scene.png: each saves and reopens its own strokes; an
    image whose stem no other image shares keeps the plain names."""
    with Image.open(scene / "scene.ppm") as im:
        im.save(scene / "scene.png")
    make_scene(scene, 64, 48, 2, "lone")
    studio = studio_on(scene)
    first = two_label_markers()
    second = two_label_markers(40)
    for name, markers in (("scene.ppm", first), ("scene.png", second), ("lone.ppm", first)):
        status, _, data = request(studio, "POST", "/api/save/" + name, body=strokes_body(SAVE_HEADER, markers))
        assert status == 200, data
    results = scene / "KestrumResults"
    names = set(os.listdir(results))
    assert {"scene.ppm_labels.png", "scene.png_labels.png", "lone_labels.png"} <= names
    assert not [n for n in names if n.startswith("scene_")]
    for name, markers in (("scene.ppm", first), ("scene.png", second)):
        status, _, data = request(studio, "GET", "/api/image/" + name)
        runs = json.loads(data)["strokes"]["runs"]
        assert sum(runs[1::2][k] for k in range(len(runs) // 2) if runs[2 * k] != 0) == np.count_nonzero(markers)


def test_a_save_whose_rename_fails_is_finished_later(scene, studio_on):
    """A rename of the committed set fails (here a folder is in the way):
    the page is told why, the save folder stays, and the next opening of
    the image finishes the set."""
    studio = studio_on(scene)
    assert request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))[0] == 200
    results = scene / "KestrumResults"
    blocker = results / "scene_dense_index.png"
    blocker.unlink()
    blocker.mkdir()
    (blocker / "x").write_text("in the way")
    status, _, data = request(studio, "POST", "/api/save/scene.ppm",
                              body=strokes_body(SAVE_HEADER, two_label_markers(40)))
    assert status == 500 and b"directory" in data and b"next opened" in data, data
    assert [n for n in os.listdir(results) if ".saving-" in n]
    shutil.rmtree(blocker)
    assert request(studio, "GET", "/api/image/scene.ppm")[0] == 200
    clean = scene.parent / "clean"
    shutil.copytree(scene, clean, ignore=shutil.ignore_patterns("KestrumResults"))
    reference = studio_on(clean)
    assert request(reference, "POST", "/api/save/scene.ppm",
                   body=strokes_body(SAVE_HEADER, two_label_markers(40)))[0] == 200
    assert saved_set(results) == saved_set(clean / "KestrumResults")
    assert not [n for n in os.listdir(results) if n.startswith(".")]


def test_the_class_table_changes_only_when_the_save_commits(scene, studio_on):
    studio = studio_on(scene)
    assert request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))[0] == 200
    studio.stop()
    table = (scene / "KestrumResults" / "classes.txt").read_text()
    header = dict(SAVE_HEADER, colours={"1": [200, 0, 0], "2": [0, 160, 0]}, names={"1": "sky", "2": "grass"})
    for step in ("strokes-written", "computed"):
        faulty = studio_on(scene, env={"LABELSPREAD_STUDIO_FAULT": step})
        try:
            request(faulty, "POST", "/api/save/scene.ppm", body=strokes_body(header, two_label_markers()))
        except Exception:
            pass
        assert faulty.process.wait(30) == 70
        assert (scene / "KestrumResults" / "classes.txt").read_text() == table, step
    again = studio_on(scene)
    assert request(again, "POST", "/api/save/scene.ppm", body=strokes_body(header, two_label_markers()))[0] == 200
    assert (scene / "KestrumResults" / "classes.txt").read_text() == table + "2 grass 0 160 0\n"


def test_an_image_in_another_format_is_listed_as_such(scene, studio_on):
    Image.new("RGB", (8, 8)).save(scene / "moved.png", format="GIF")
    studio = studio_on(scene)
    listed = {i["name"]: i for i in json.loads(request(studio, "GET", "/api/images")[2])["images"]}
    assert "a GIF image under the name moved.png" in listed["moved.png"]["problem"]
    status, _, data = request(studio, "GET", "/api/image/moved.png")
    assert status == 422 and b"GIF" in data


def test_the_launcher_file_goes_once_the_page_has_the_token(scene, tmp_path):
    """The browser is opened through a file holding the link; once the page
    has made its first request with the token, the file is removed."""
    import subprocess
    import sys
    launchers = tmp_path / "tmp"
    launchers.mkdir()
    env = dict(os.environ, TMPDIR=str(launchers), BROWSER="true")
    process = subprocess.Popen([sys.executable, "-m", "labelspread_studio", str(scene)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
    try:
        url = process.stdout.readline().strip()
        base, token = url.split("/#token=")

        class Started:
            port = int(base.rsplit(":", 1)[1])
        Started.token = token
        for _ in range(100):
            if list(launchers.glob("labelspread-studio-*.html")):
                break
            time.sleep(0.05)
        assert list(launchers.glob("labelspread-studio-*.html"))
        assert request(Started, "GET", "/api/images")[0] == 200
        assert not list(launchers.glob("labelspread-studio-*.html"))
    finally:
        process.send_signal(2)
        process.wait(20)


def test_saved_strokes_of_a_colour_a_pixel_are_refused_before_the_blend_rules(scene, studio_on):
    make_scene(scene, 640, 480, 2, "wide")
    results = scene / "KestrumResults"
    results.mkdir()
    keys = (np.arange(640 * 480, dtype=np.uint32) * 40503) % (1 << 24)
    rgb = np.stack([keys >> 16, keys >> 8, keys], -1).astype(np.uint8).reshape(480, 640, 3)
    Image.fromarray(rgb).save(results / "wide_labels.png")
    Image.fromarray(rgb).save(results / "wide_dense.png")
    studio = studio_on(scene)
    start = time.monotonic()
    status, _, data = request(studio, "GET", "/api/image/wide.ppm")
    assert status == 200 and "distinct colours" in json.loads(data)["strokes_problem"]
    status, _, data = request(studio, "GET", "/api/saved/wide.ppm")
    assert status == 422 and b"distinct colours" in data
    assert time.monotonic() - start < 20
