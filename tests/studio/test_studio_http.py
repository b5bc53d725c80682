"""The server's rules with plain HTTP requests: the token, the Host header,
other origins, nothing outside the folder, bounded bodies, unreadable
images, Save as one step and the class tables."""
import http.client
import io
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image

from conftest import make_scene


def request(studio, method, path, token=True, host=None, body=None, headers=None):
    """One request with the raw path as given (no normalisation)."""
    connection = http.client.HTTPConnection("127.0.0.1", studio.port, timeout=120)
    all_headers = dict(headers or {})
    all_headers["Host"] = host or "127.0.0.1:%d" % studio.port
    if token:
        all_headers["X-Studio-Token"] = studio.token
    connection.request(method, path, body=body, headers=all_headers)
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response.status, response.getheader("Set-Cookie"), data


def saved_set(results, stem="scene"):
    """The bytes of every file of the image's saved set."""
    return {n: (results / n).read_bytes() for n in sorted(os.listdir(results)) if n.startswith(stem + "_")}


def strokes_body(header, markers):
    text = json.dumps(header).encode()
    return struct.pack("<I", len(text)) + text + np.ascontiguousarray(markers, np.uint8).tobytes()


@pytest.fixture
def folder(tmp_path):
    """A scene, an unreadable file, a header-only picture too large to open,
    a symbolic link to an image outside, and that outside image."""
    inside = tmp_path / "inside"
    inside.mkdir()
    make_scene(inside, 64, 48, 2)
    (inside / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\nnot really")
    (inside / "huge.pgm").write_bytes(b"P5\n5000 5000\n255\n" + bytes(100))
    outside = tmp_path / "outside"
    outside.mkdir()
    make_scene(outside, 64, 48, 2, "secret")
    os.symlink(outside / "secret.ppm", inside / "link.ppm")
    return inside


def test_token_header_and_other_origins(folder, studio_on):
    studio = studio_on(folder)
    # The page and its code hold nothing; every API call needs the header.
    for path in ("/", "/static/main.js", "/favicon.ico"):
        status, cookie, _ = request(studio, "GET", path, token=False)
        assert status == 200 and cookie is None, path
    for method, path in (("GET", "/api/images"), ("GET", "/api/pixels/scene.ppm"), ("GET", "/api/image/scene.ppm"),
                         ("GET", "/api/classes/scene.ppm"), ("POST", "/api/save/scene.ppm")):
        assert request(studio, method, path, token=False)[0] == 403, path
        assert request(studio, method, path, token=False, headers={"X-Studio-Token": "x" + studio.token})[0] == 403
        assert request(studio, method, path, token=False,
                       headers={"Cookie": "labelspread_studio=" + studio.token})[0] == 403
    assert request(studio, "GET", "/api/images?token=" + studio.token, token=False)[0] == 403
    assert request(studio, "GET", "/api/images")[0] == 200
    # Another origin is refused even with the token: another port is another origin.
    own = "http://127.0.0.1:%d" % studio.port
    for headers in ({"Origin": "http://127.0.0.1:%d" % (studio.port + 1)}, {"Origin": "null"},
                    {"Origin": "https://127.0.0.1:%d" % studio.port}, {"Sec-Fetch-Site": "same-site"},
                    {"Sec-Fetch-Site": "cross-site"}, {"Origin": own, "Sec-Fetch-Site": "same-site"}):
        assert request(studio, "GET", "/api/images", headers=headers)[0] == 403, headers
        assert request(studio, "POST", "/api/save/scene.ppm", headers=headers, body=b"x")[0] == 403, headers
    assert request(studio, "GET", "/api/images", headers={"Origin": own, "Sec-Fetch-Site": "same-origin"})[0] == 200
    # Opening the page from elsewhere (the launcher's file) is a navigation.
    assert request(studio, "GET", "/", token=False,
                   headers={"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate"})[0] == 200


@pytest.mark.parametrize("host", ["evil.example:80", "attacker.test", "127.0.0.1:1", "localhost"])
def test_foreign_host_refused(folder, studio_on, host):
    studio = studio_on(folder)
    assert request(studio, "GET", "/api/images", host=host)[0] == 403
    assert request(studio, "GET", "/api/images", host="localhost:%d" % studio.port)[0] == 200


def label_pictures(folder):
    """Pictures of labels beside the scene, {name: listed as an image}: the
    scene's results and truth by name; strokes and labellings painted or
    written elsewhere by content; a photograph of few colours stays."""
    scene = np.asarray(Image.open(folder / "scene.ppm"))
    strokes = np.asarray(Image.open(folder / "scene_labels.ppm").convert("RGBA")).copy()
    strokes[(strokes[:, :, :3] == 255).all(axis=2), 3] = 0
    flat = np.zeros((64, 64, 3), np.uint8)
    flat[32:, :, 0] = 200
    flat[:, 32:, 2] = 150
    files = {"scene_dense.png": (scene, False), "scene_dense_index.png": (scene, False),
             "scene_initialLabels.png": (scene, False), "painted.png": (strokes, False),
             "painted_on_white.ppm": (strokes[:, :, :3] | (255 * (strokes[:, :, 3:] == 0)).astype(np.uint8), False),
             "labelling.png": (flat, False), "dense_of_scene.png": (scene, True), "small_flat.png": (flat[:8, :8], True)}
    for name, (pixels, _) in files.items():
        Image.fromarray(pixels).save(folder / name)
    return {name: listed for name, (_, listed) in files.items()}


def test_listing_and_paths_stay_inside(folder, studio_on):
    pictures = label_pictures(folder)
    studio = studio_on(folder)
    status, _, data = request(studio, "GET", "/api/images")
    listed = {i["name"]: i for i in json.loads(data)["images"]}
    # The link out of the folder is not followed; companions, results and
    # pictures of labels are not images.
    assert sorted(listed) == sorted(["broken.png", "huge.pgm", "scene.ppm"] + [n for n in pictures if pictures[n]])
    assert listed["scene.ppm"]["problem"] is None
    assert "not a readable image" in listed["broken.png"]["problem"]
    assert "larger than" in listed["huge.pgm"]["problem"]
    for path in ["/api/image/..%2F..%2Fetc%2Fpasswd", "/api/image/../../etc/passwd", "/api/pixels/%2Fetc%2Fpasswd",
                 "/api/pixels//etc/passwd", "/static/../server.py", "/static/..%2Fserver.py",
                 "/static//etc/passwd", "/api/image/link.ppm", "/api/pixels/link.ppm",
                 "/api/image/scene_labels.ppm", "/api/image/..", "/api/image/%2e%2e"]:
        assert request(studio, "GET", path)[0] == 404, path
    # An unreadable image fails alone; the others still open.
    assert request(studio, "GET", "/api/image/broken.png")[0] == 422
    assert request(studio, "GET", "/api/image/huge.pgm")[0] == 422
    status, _, data = request(studio, "GET", "/api/image/scene.ppm")
    assert status == 200 and json.loads(data)["segmentations"] == 3


def test_bodies_are_bounded_and_checked(folder, studio_on):
    studio = studio_on(folder)
    markers = np.zeros((48, 64), np.uint8)
    markers[5:10, 5:20] = 1
    markers[30:35, 30:50] = 2
    big = {"Content-Length": str(64 * 1024 * 1024), "Content-Type": "application/octet-stream"}
    assert request(studio, "POST", "/api/label/scene.ppm", body=b"x" * 1024, headers=big)[0] == 413
    assert request(studio, "POST", "/api/label/scene.ppm", body=strokes_body({}, markers[1:]))[0] == 400
    assert request(studio, "POST", "/api/label/scene.ppm", body=b"\xff\xff\xff\xff{}")[0] == 400
    assert request(studio, "POST", "/api/save/scene.ppm",
                   body=strokes_body({"colours": {"1": [255, 255, 255], "2": [0, 0, 255]}}, markers))[0] == 400
    assert request(studio, "POST", "/api/save/scene.ppm",
                   body=strokes_body({"colours": {"1": [0, 0, 255], "2": [0, 0, 255]}}, markers))[0] == 400
    status, _, data = request(studio, "POST", "/api/label/scene.ppm", body=strokes_body({"seq": 7}, markers))
    assert status == 200
    size = struct.unpack("<I", data[:4])[0]
    info = json.loads(data[4:4 + size])
    assert info["seq"] == 7 and info["labels"] == [1, 2]
    assert len(data) == 4 + size + 48 * 64 * 3


def test_no_write_through_a_result_folder_leading_out(folder, studio_on, tmp_path):
    target = tmp_path / "elsewhere"
    target.mkdir()
    os.symlink(target, folder / "KestrumResults")
    studio = studio_on(folder)
    markers = np.zeros((48, 64), np.uint8)
    markers[5:10, 5:20] = 1
    markers[30:35, 30:50] = 2
    body = strokes_body({"colours": {"1": [200, 0, 0], "2": [0, 0, 255]}}, markers)
    assert request(studio, "POST", "/api/save/scene.ppm", body=body)[0] == 404
    assert os.listdir(target) == []
    status, _, data = request(studio, "GET", "/api/images")
    assert not any(i["saved"] for i in json.loads(data)["images"])


def test_start_options(folder, studio_on, tmp_path):
    result = subprocess.run([sys.executable, "-m", "labelspread_studio", "--no-browser", str(tmp_path / "none")],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 2 and "no such image or folder" in result.stderr
    # One image: only it is listed. Another host than loopback warns.
    studio = studio_on(folder / "scene.ppm", "--host", "0.0.0.0")
    assert "warning" in studio.errors()
    _, _, data = request(studio, "GET", "/api/images")
    assert [i["name"] for i in json.loads(data)["images"]] == ["scene.ppm"]
    # Listening on every address, the machine's own name is a Host it answers to.
    own = "%s:%d" % (socket.gethostname().lower(), studio.port)
    assert request(studio, "GET", "/api/images", host=own)[0] == 200
    assert studio.stop() == 0


@pytest.mark.parametrize("browser_found", [False, True])
def test_the_browser_is_opened_or_the_line_says_none_was(folder, tmp_path, browser_found):
    """Without --no-browser: a browser found on the PATH is given the
    launcher file (never the link with its token); none found, a second line
    says that none was opened."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    opened = tmp_path / "opened.txt"
    if browser_found:
        browser = bin_dir / "www-browser"
        browser.write_text("#!/bin/sh\necho \"$@\" > %s\n" % opened)
        browser.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("BROWSER", "DISPLAY", "WAYLAND_DISPLAY")}
    # A console browser is looked for on the PATH when TERM is set.
    env.update(PATH=str(bin_dir), TERM="xterm")
    process = subprocess.Popen([sys.executable, "-m", "labelspread_studio", str(folder)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
    try:
        link = process.stdout.readline()
        token = link.strip().rpartition("#token=")[2]
        assert link.startswith("http://127.0.0.1:") and token
        if browser_found:
            end = time.time() + 30
            while not opened.exists() and time.time() < end:
                time.sleep(0.1)
            argument = opened.read_text().strip()
            assert argument.startswith("file://") and token not in argument
        else:
            assert process.stdout.readline().startswith(
                "labelspread-studio: no browser found on this machine, so none was opened")
        # Serving: Ctrl-C now ends it well.
        port = int(link.split(":")[2].split("/")[0])
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        connection.request("GET", "/")
        assert connection.getresponse().status == 200
        connection.close()
    finally:
        process.send_signal(2)
        assert process.wait(30) == 0, process.stderr.read()


def test_save_then_a_failed_save_and_unusable_saved_strokes(folder, studio_on):
    studio = studio_on(folder)
    markers = np.zeros((48, 64), np.uint8)
    markers[5:10, 5:20] = 3
    markers[30:35, 30:50] = 9
    body = strokes_body({"colours": {"3": [200, 0, 0], "9": [0, 0, 255]}, "mode": "default"}, markers)
    status, _, data = request(studio, "POST", "/api/save/scene.ppm", body=body)
    assert status == 200, data
    results = folder / "KestrumResults"
    saved = {name: (results / name).read_bytes() for name in ("scene_labels.png", "scene_dense_index.png")}
    status, _, data = request(studio, "GET", "/api/image/scene.ppm")
    strokes = json.loads(data)["strokes"]
    assert strokes["colours"] == [[200, 0, 0], [0, 0, 255]]

    # A segmentation file gone bad: the run fails with its message, and the
    # strokes and results of the last save stay as they were.
    (folder / "scene_seg1.ppm").write_bytes(b"P6\n64 48\n255\n" + bytes(10))
    other = markers.copy()
    other[40:45, 5:60] = 3
    body = strokes_body({"colours": {"3": [200, 0, 0], "9": [0, 0, 255]}, "mode": "default"}, other)
    status, _, data = request(studio, "POST", "/api/save/scene.ppm", body=body)
    assert status == 422 and b"scene_seg1.ppm" in data
    assert {name: (results / name).read_bytes() for name in saved} == saved
    assert not [n for n in os.listdir(results) if ".tmp" in n]

    # Saved strokes that cannot be read: the image opens without them.
    (results / "scene_labels.png").write_bytes(b"\x89PNG\r\n\x1a\nbroken")
    status, _, data = request(studio, "GET", "/api/image/scene.ppm")
    info = json.loads(data)
    assert status == 200 and info["strokes"] is None and "cannot be used" in info["strokes_problem"]


def two_label_markers(extra=0):
    markers = np.zeros((48, 64), np.uint8)
    markers[5:10, 5:20] = 1
    markers[30:35, 30:50] = 2
    if extra:
        markers[40:45, 5:5 + extra] = 1
    return markers


SAVE_HEADER = {"colours": {"1": [200, 0, 0], "2": [0, 0, 255]}, "names": {"1": "sky", "2": "road"},
               "order": [2, 1], "mode": "default"}


MALFORMED = [
    ("label", b"[" * 30000 + b"]" * 30000), ("label", b'{"a":' * 10000 + b"1" + b"}" * 10000),
    ("save", b"[" * 30000 + b"]" * 30000), ("label", b"[1, 2]"), ("label", b'"text"'), ("save", b"null"),
    ("label", b"\xff\xfe"), ("label", b'{"seq": 1.5}'), ("label", b'{"seq": {"a": [1]}}'),
    ("label", b'{"mode": {"a": 1}}'), ("label", b'{"page": [1]}'), ("save", b'{"colours": [1, 2]}'),
    ("save", b'{"colours": {"1": [200, 0, 0], "2": [0, 0, 255]}, "names": {"1": ["a"]}}'),
    ("save", b'{"colours": {"1": [200, 0, 0], "2": [0, 0, 255]}, "names": {"1": "two words"}}'),
    ("save", b'{"colours": {"1": [200, 0, 0], "2": [0, 0, 255]}, "names": {"1": "a", "2": "a"}}'),
    ("save", b'{"colours": {"1": [200, 0, 0], "2": [0, 0, 255]}, "order": {"1": 2}}'),
]


def test_malformed_json_of_any_shape_gets_400(folder, studio_on):
    studio = studio_on(folder)
    for route, text in MALFORMED:
        body = struct.pack("<I", len(text)) + text + two_label_markers().tobytes()
        status, _, data = request(studio, "POST", "/api/%s/scene.ppm" % route, body=body)
        assert status == 400, (route, text[:60], data)
    assert studio.process.poll() is None


@pytest.mark.parametrize("step", ["strokes-written", "computed", "committed", "renaming"])
def test_save_stopped_at_each_step_leaves_one_consistent_set(folder, studio_on, tmp_path, step):
    """A first save, then a second one of other strokes ended at a step as
    SIGKILL ends it: the files are the first set or, once the next start has
    finished the commit, the second; never a mix, and no temporary left."""
    reference = tmp_path / "reference"
    shutil.copytree(folder, reference, symlinks=True)
    second = strokes_body(SAVE_HEADER, two_label_markers(40))
    clean = studio_on(reference)
    assert request(clean, "POST", "/api/save/scene.ppm", body=second)[0] == 200
    second_set = saved_set(reference / "KestrumResults")

    studio = studio_on(folder)
    assert request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))[0] == 200
    results = folder / "KestrumResults"
    first_set = saved_set(results)
    assert first_set != second_set and set(first_set) == set(second_set)
    studio.stop()

    faulty = studio_on(folder, env={"LABELSPREAD_STUDIO_FAULT": step})
    with pytest.raises((http.client.HTTPException, ConnectionError)):
        request(faulty, "POST", "/api/save/scene.ppm", body=second)
    assert faulty.process.wait(30) == 70
    if step in ("strokes-written", "computed", "committed"):
        assert saved_set(results) == first_set
    # The next start finishes a committed save and removes one that was not.
    again = studio_on(folder)
    assert request(again, "GET", "/api/images")[0] == 200
    assert saved_set(results) == (first_set if step in ("strokes-written", "computed") else second_set)
    assert sorted(os.listdir(results)) == ["classes.txt"] + sorted(first_set)


def test_save_writes_with_the_umask_and_clears_old_temporaries(folder, studio_on):
    results = folder / "KestrumResults"
    results.mkdir()
    (results / "scene_labels.png.tmpab12").write_bytes(b"left by a crash")
    stale = results / ".scene.saving-old"
    stale.mkdir()
    (stale / "scene_dense.png").write_bytes(b"half")
    old = os.umask(0o027)
    try:
        studio = studio_on(folder)
    finally:
        os.umask(old)
    status, _, data = request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))
    assert status == 200, data
    names = sorted(os.listdir(results))
    assert {"classes.txt", "scene_classes.txt", "scene_dense.png", "scene_dense_index.png",
            "scene_labels.png"} <= set(names) and not [n for n in names if n.startswith(".") or ".tmp" in n]
    for name in names:
        assert os.stat(results / name).st_mode & 0o777 == 0o640, name


def test_class_tables_name_order_and_share_indices(folder, studio_on, tmp_path):
    studio = studio_on(folder)
    make_scene(folder, 64, 48, 2, "other")
    assert request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))[0] == 200
    results = folder / "KestrumResults"
    # The image's table in the page's order, the folder's by index.
    assert (results / "scene_classes.txt").read_text() == "1 road 0 0 255\n0 sky 200 0 0\n"
    assert (results / "classes.txt").read_text() == "0 sky 200 0 0\n1 road 0 0 255\n"
    status, _, data = request(studio, "GET", "/api/image/scene.ppm")
    assert json.loads(data)["classes"] == [{"index": 1, "name": "road", "colour": [0, 0, 255]},
                                           {"index": 0, "name": "sky", "colour": [200, 0, 0]}]
    status, _, data = request(studio, "GET", "/api/classes/scene.ppm")
    assert status == 200 and data == b"1 road 0 0 255\n0 sky 200 0 0\n"
    # Another image with road alone and a new label: road keeps its index,
    # the new label takes the next.
    markers = two_label_markers()
    markers[markers == 1] = 7
    header = {"colours": {"7": [0, 160, 0], "2": [0, 0, 255]}, "names": {"7": "grass", "2": "road"},
              "mode": "default"}
    assert request(studio, "POST", "/api/save/other.ppm", body=strokes_body(header, markers))[0] == 200
    assert (results / "classes.txt").read_text() == "0 sky 200 0 0\n1 road 0 0 255\n2 grass 0 160 0\n"
    with Image.open(results / "other_dense_index.png") as im:
        values = set(np.unique(np.asarray(im)))
    assert values == {1, 2}
    # A table given with --classes is read, never extended.
    given = tmp_path / "given.txt"
    given.write_text("# a data set's classes\n5 road #0000ff\n")
    studio.stop()
    fixed = studio_on(folder, "--classes", str(given))
    status, _, data = request(fixed, "POST", "/api/save/other.ppm", body=strokes_body(header, markers))
    assert status == 422 and b"has no class of colour [0, 160, 0]" in data
    assert given.read_text() == "# a data set's classes\n5 road #0000ff\n"
    bad = tmp_path / "bad.txt"
    bad.write_text("0 sky 200 0\n")
    result = subprocess.run([sys.executable, "-m", "labelspread_studio", "--no-browser", "--classes", str(bad),
                             str(folder)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 2 and "bad.txt, line 1" in result.stderr
    # A table beyond the size read, cut there, would hold "1 road 0 0 2": it
    # is refused whole.
    from labelspread_studio.folder import MAX_CLASS_TABLE, FolderError, read_class_table
    head, cut = "0 sky 200 0 0\n", "1 road 0 0 2"
    long_table = tmp_path / "long.txt"
    long_table.write_text(head + "#" * (MAX_CLASS_TABLE - len(head) - len(cut) - 1) + "\n" + cut + "55\n")
    with pytest.raises(FolderError, match="longer than"):
        read_class_table(str(long_table))


def test_companions_checked_by_header_and_labels_times_pixels_bounded(folder, studio_on):
    """A tiny file whose header claims a huge picture is refused before it
    is decoded; so is a labelling of more labels times pixels than the bound."""
    huge = io.BytesIO()
    Image.new("1", (20000, 20000)).save(huge, "PNG")
    (folder / "scene_seg0.ppm").write_bytes(b"P6\n20000 20000\n255\n" + bytes(48))
    results = folder / "KestrumResults"
    results.mkdir()
    (results / "scene_labels.png").write_bytes(huge.getvalue())
    studio = studio_on(folder)
    status, _, data = request(studio, "GET", "/api/image/scene.ppm")
    info = json.loads(data)
    assert status == 200 and info["strokes"] is None and "20000 x 20000" in info["strokes_problem"]
    body = strokes_body({"mode": "default"}, two_label_markers())
    status, _, data = request(studio, "POST", "/api/label/scene.ppm", body=body)
    assert status == 404 and b"20000 x 20000" in data

    big = folder / "big.pgm"
    big.write_bytes(b"P5\n4096 4096\n255\n" + bytes(4096 * 4096))
    markers = np.zeros((4096, 4096), np.uint8)
    markers[0, :5] = np.arange(1, 6)
    status, _, data = request(studio, "POST", "/api/label/big.pgm", body=strokes_body({}, markers))
    assert status == 422 and b"5 labels on 4096 x 4096 pixels" in json.loads(data)["error"].encode()


def test_ctrl_c_waits_for_a_running_save(folder, studio_on, tmp_path):
    import threading
    import time

    hold = tmp_path / "hold"
    studio = studio_on(folder, env={"LABELSPREAD_STUDIO_FAULT": "hold:computed:%s" % hold})
    answers = []
    body = strokes_body(SAVE_HEADER, two_label_markers())
    thread = threading.Thread(target=lambda: answers.append(request(studio, "POST", "/api/save/scene.ppm", body=body)))
    thread.start()
    while not os.path.exists(str(hold) + ".reached"):
        time.sleep(0.05)
    status, _, data = request(studio, "GET", "/api/progress/scene.ppm")
    assert status == 200 and json.loads(data)["save"]["line"].startswith("total time"), data
    studio.process.send_signal(2)
    time.sleep(0.5)
    assert studio.process.poll() is None  # still waiting for the save
    hold.touch()
    assert studio.process.wait(60) == 0
    thread.join(60)
    assert answers and answers[0][0] == 200
    assert (folder / "KestrumResults" / "scene_labels.png").is_file()


def test_another_image_opens_while_a_save_runs(folder, studio_on, tmp_path):
    import threading

    make_scene(folder, 64, 48, 2, "other")
    hold = tmp_path / "hold"
    studio = studio_on(folder, env={"LABELSPREAD_STUDIO_FAULT": "hold:running:%s" % hold})
    saved = []
    save = threading.Thread(target=lambda: saved.append(request(
        studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))[0]))
    save.start()
    while not os.path.exists(str(hold) + ".reached"):
        time.sleep(0.05)
    opened = []
    other = threading.Thread(target=lambda: opened.append(request(studio, "GET", "/api/image/other.ppm")[0]))
    other.start()
    other.join(20)
    while_saving = list(opened)
    hold.touch()
    save.join(60)
    assert while_saving == [200] and saved == [200]


def test_a_new_label_is_answered_first_then_refined(folder, studio_on):
    """Quality mode: a stroke of a new label is answered with the colour
    weight kept from the labels before, or a provisional one at first (final
    false); the refine request measures it (final true)."""
    studio = studio_on(folder)

    def label(markers, **header):
        status, _, data = request(studio, "POST", "/api/label/scene.ppm",
                                  body=strokes_body(dict(header, page="p1"), markers))
        assert status == 200, data
        size = struct.unpack("<I", data[:4])[0]
        return json.loads(data[4:4 + size])

    markers = two_label_markers()
    assert label(markers)["final"] is False
    assert label(markers, refine=True)["final"] is True
    assert label(two_label_markers(30))["final"] is True
    markers[20:22, 5:60] = 3
    info = label(markers)
    assert info["final"] is False and info["labels"] == [1, 2, 3]
    assert label(markers, refine=True)["final"] is True
    assert label(markers)["final"] is True


def test_a_newer_stroke_stops_the_running_solve_of_its_own_page_only(folder, studio_on, tmp_path):
    """A solve held between its iterations: a newer request from another page
    lets it finish; one from the same page stops it (409 at once) and is
    answered itself."""
    import threading
    import time

    hold = tmp_path / "hold"
    studio = studio_on(folder, env={"LABELSPREAD_STUDIO_FAULT": "hold:solving:%s" % hold})
    answers = {}

    def label(key, page, markers):
        answers[key] = request(studio, "POST", "/api/label/scene.ppm",
                               body=strokes_body({"page": page, "refine": True}, markers))[0]

    for other_page, expected in ((True, 200), (False, 409)):
        answers.clear()
        if os.path.exists(str(hold) + ".reached"):
            os.unlink(str(hold) + ".reached")
        hold.unlink(missing_ok=True)
        first = threading.Thread(target=label, args=("first", "p1", two_label_markers()))
        first.start()
        while not os.path.exists(str(hold) + ".reached"):
            time.sleep(0.05)
        status, _, data = request(studio, "GET", "/api/progress/scene.ppm")
        assert "live" in json.loads(data)
        second = threading.Thread(target=label, args=("second", "p2" if other_page else "p1",
                                                      two_label_markers(10 + other_page)))
        second.start()
        time.sleep(0.3)  # the newer request is waiting behind the held solve
        hold.touch()
        first.join(60)
        second.join(60)
        assert answers == {"first": expected, "second": 200}, other_page


def test_saved_labelling_is_served_in_the_saved_strokes_numbering(folder, studio_on):
    studio = studio_on(folder)
    assert request(studio, "GET", "/api/saved/scene.ppm")[0] == 404
    assert request(studio, "POST", "/api/save/scene.ppm", body=strokes_body(SAVE_HEADER, two_label_markers()))[0] == 200
    status, _, data = request(studio, "GET", "/api/image/scene.ppm")
    info = json.loads(data)
    assert info["saved_labelling"] is True
    status, _, data = request(studio, "GET", "/api/saved/scene.ppm")
    size = struct.unpack("<I", data[:4])[0]
    head = json.loads(data[4:4 + size])
    hard = np.frombuffer(data, np.uint8, 48 * 64, 4 + size).reshape(48, 64)
    dense = np.asarray(Image.open(folder / "KestrumResults" / "scene_dense.png").convert("RGB"))
    assert head["saved"] is True and head["labels"] == [1, 2]
    for k, colour in enumerate(info["strokes"]["colours"]):
        assert ((hard == k + 1) == (dense == colour).all(axis=2)).all()
    assert len(data) == 4 + size + 48 * 64 * 3


def test_request_for_an_image_retired_meanwhile_is_answered(folder):
    # Opening more images than are kept retires the least recently used one;
    # a request that found it open just before must not wait for a solver
    # thread that has ended (it would hang until its timeout).
    from labelspread_studio.engine import Engine
    from labelspread_studio.folder import Folder
    engine = Engine(Folder(str(folder)))
    real_open = engine.open
    retired = []

    def open_then_retire(name):
        image = real_open(name)
        if not retired:
            with engine._lock:
                engine._images.pop(name)
            Engine._retire(image)
            retired.append(image)
        return image

    engine.open = open_then_retire
    try:
        soft, _, _ = engine.solve("scene.ppm", "p", two_label_markers(), True, timeout=60)
        assert soft.shape == (2, 48, 64)
    finally:
        engine.stop(0)


def test_page_run_choices_are_picture_options():
    """Save's run takes its choices by their names in the programs' list of
    picture options; a name missing from that list stops the studio's run
    before anything is written."""
    from labelspread_studio.engine import page_choices
    assert page_choices(quality=True, soft=False, classes="c.txt") == {"quality": "1", "soft": "0", "classes": "c.txt"}
    with pytest.raises(RuntimeError, match="no picture option"):
        page_choices(sharpen=True)
