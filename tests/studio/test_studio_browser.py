"""The annotation page in a real headless Chromium, driven as a person uses
it: pointer strokes on the canvas, keys, Save."""
import os
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image

from conftest import ARTIFACTS, LABELSPREAD_BIN, MAKEEXAMPLE_BIN, SOURCE_DIR, make_scene
from strokes_of_scene import scene_strokes

pytest.importorskip("selenium")
from selenium.webdriver.common.actions import interaction  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from page import (LABELLING_SHOWN, draw, image_shown, listed_images, open_page, page_state, press,  # noqa: E402
                  save_and_wait, set_label_colours, shown_labelling, wait_for)


def screenshot(driver, name):
    path = os.path.join(ARTIFACTS, name + ".png")
    driver.save_screenshot(path)
    print("screenshot:", path)


def index_as_colours(path):
    """The label-index picture in its palette's colours."""
    with Image.open(path) as im:
        assert im.mode == "P"
        return np.asarray(im.convert("RGB"))


def test_draw_scene_strokes_undo_save_and_reopen(tmp_path, studio_on, browser):
    folder = tmp_path / "images"
    folder.mkdir()
    make_scene(folder)
    # The strokes and the truth are the person's, not the folder's.
    for name in ("scene_labels.ppm", "scene_truth.ppm"):
        shutil.move(str(folder / name), str(tmp_path / name))
    colours, strokes = scene_strokes(tmp_path / "scene_labels.ppm")
    assert len(colours) == 4
    truth_shape = (240, 320)

    studio = studio_on(folder)
    open_page(browser, studio, "scene.ppm")
    set_label_colours(browser, colours)
    for field, name in zip(browser.find_elements("css selector", "#label-list li input[type=text]"),
                           ("background", "box", "disc", "ellipse")):
        field.clear()
        field.send_keys(name + Keys.ENTER)
    browser.find_element("id", "status").click()  # away from the name field
    assert browser.execute_script("return studio.labels().map(l => l.name)") == \
        ["background", "box", "disc", "ellipse"]
    press(browser, "[", "[")  # brush 5 -> 3 pixels
    assert page_state(browser, "brush") == "3"
    for k, (label, segment) in enumerate(strokes):
        press(browser, str(label + 1))
        draw(browser, segment, interaction.POINTER_PEN if k % 3 == 1 else interaction.POINTER_MOUSE)
    wait_for(browser, LABELLING_SHOWN)
    screenshot(browser, "studio_scene_labelled")
    for view in ("uncertainty", "soft"):
        browser.find_element("css selector", "#view option[value=%s]" % view).click()
        screenshot(browser, "studio_scene_" + view)
    browser.find_element("css selector", "#view option[value=labelling]").click()
    before = shown_labelling(browser)
    seconds = browser.execute_script("return studio.timings().first")
    print("stroke end to labelling on screen, s:", [round(t[0], 3) for t in seconds])

    # One wrong stroke across the disc, then undo: the labelling before it.
    press(browser, "1")
    draw(browser, [(60, 95), (100, 95)])
    wait_for(browser, LABELLING_SHOWN)
    assert (shown_labelling(browser) != before).sum() > 100
    press(browser, "z", modifiers=(Keys.CONTROL,))
    wait_for(browser, LABELLING_SHOWN)
    assert (shown_labelling(browser) == before).all()
    press(browser, "z", modifiers=(Keys.CONTROL, Keys.SHIFT))
    wait_for(browser, LABELLING_SHOWN)
    assert (shown_labelling(browser) != before).sum() > 100
    press(browser, "z", modifiers=(Keys.CONTROL,))
    wait_for(browser, LABELLING_SHOWN)

    # The eraser takes strokes away; undo puts them back.
    markers = "studio.strokes()"
    kept = browser.execute_script("return " + markers)
    (x0, y0), (x1, y1) = strokes[0][1]
    press(browser, "e", "]", "]", "]")
    draw(browser, [(x0, y0), ((x0 + x1) / 2, (y0 + y1) / 2)])
    press(browser, "e", "[", "[", "[")
    erased = np.array(browser.execute_script("return " + markers)).reshape(truth_shape)
    assert erased[int(y0), int(x0)] == 0 and (erased > 0).sum() < (np.array(kept) > 0).sum()
    press(browser, "z", modifiers=(Keys.CONTROL,))
    assert browser.execute_script("return " + markers) == kept
    wait_for(browser, LABELLING_SHOWN)
    assert (shown_labelling(browser) == before).all()

    save_and_wait(browser)
    screenshot(browser, "studio_scene_saved")
    results = folder / "KestrumResults"
    for name in ("scene_labels.png", "scene_dense_index.png", "scene_dense.png"):
        assert (results / name).is_file(), name
    assert not list(results.glob("*.tmp*"))

    # The saved index picture against the truth, and against labelspread's
    # own run on the saved strokes.
    truth = np.asarray(Image.open(tmp_path / "scene_truth.ppm").convert("RGB"))
    saved = index_as_colours(results / "scene_dense_index.png")
    scored = (truth != 255).any(axis=2)
    accuracy = (saved == truth).all(axis=2)[scored].mean()
    print("accuracy of the saved labelling:", accuracy)
    assert accuracy >= 0.99
    program = tmp_path / "program"
    program.mkdir()
    subprocess.run([LABELSPREAD_BIN, "--quality", "--format", "png", "--index", "--classes",
                    str(results / "classes.txt"), str(folder / "scene.ppm"), "3",
                    "KestrumResults/scene_labels.png", "0", "0.3", "0", str(program) + "/"],
                   check=True, capture_output=True)
    assert (program / "KestrumResults" / "scene_dense_index.png").read_bytes() == \
        (results / "scene_dense_index.png").read_bytes()

    # Reopening the image brings the saved strokes back, the labels' names
    # and order, and shows the saved labelling before any new solve.
    strokes_picture = np.asarray(Image.open(results / "scene_labels.png"))
    browser.get(studio.base + "/")
    wait_for(browser, image_shown("scene.ppm"))
    assert browser.execute_script("return studio.labels().map(l => [l.name, l.colour])") == \
        [[n, list(c)] for n, c in zip(("background", "box", "disc", "ellipse"), colours)]
    wait_for(browser, "document.body.dataset.savedShown === 'yes'", timeout=30)
    wait_for(browser, "document.querySelector('#image-list li.current').dataset.state === 'saved'")
    markers = np.array(browser.execute_script("return studio.strokes()"), np.uint8)
    markers = markers.reshape(strokes_picture.shape[:2])
    assert ((markers > 0) == (strokes_picture[:, :, 3] > 0)).all()
    label_colours = {l["id"]: tuple(l["colour"]) for l in browser.execute_script("return studio.labels()")}
    for y, x in zip(*np.nonzero(markers)):
        assert label_colours[markers[y, x]] == tuple(strokes_picture[y, x, :3])
    wait_for(browser, LABELLING_SHOWN)
    screenshot(browser, "studio_scene_reopened")


def test_next_and_previous_walk_a_folder(tmp_path, studio_on, browser):
    folder = tmp_path / "three"
    folder.mkdir()
    for name, width in (("a", 64), ("b", 80), ("c", 96)):
        make_scene(folder, width, 48, 2, name)
        os.unlink(folder / (name + "_truth.ppm"))
    studio = studio_on(folder)
    open_page(browser, studio, "a.ppm")
    assert listed_images(browser) == ["a.ppm", "b.ppm", "c.ppm"]
    for key, name, width in (("n", "b.ppm", 80), (Keys.PAGE_DOWN, "c.ppm", 96), ("n", "c.ppm", 96),
                             ("p", "b.ppm", 80), (Keys.PAGE_UP, "a.ppm", 64)):
        press(browser, key)
        wait_for(browser, image_shown(name))
        assert browser.execute_script("return studio.strokes().length") == width * 48
        assert browser.execute_script("return document.querySelector('#image-list li.current').dataset.name") == name
    screenshot(browser, "studio_folder")


ATTEMPTS = """
const [base, token, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const body = new Uint8Array(4 + 2 + 64 * 48);
new DataView(body.buffer).setUint32(0, 2, true);
body.set([123, 125], 4);
const outcome = async (what, f) => {
  try {
    const r = await f();
    return [what, r.type, r.status, r.type === "opaque" ? "" : await r.text()];
  } catch (e) {
    return [what, "refused", 0, ""];
  }
};
Promise.all([
  outcome("save no-cors", () => fetch(base + "/api/save/scene.ppm", {method: "POST", mode: "no-cors", body})),
  outcome("save no-cors text", () => fetch(base + "/api/save/scene.ppm",
      {method: "POST", mode: "no-cors", body, headers: {"Content-Type": "text/plain"}})),
  outcome("save with token", () => fetch(base + "/api/save/scene.ppm",
      {method: "POST", body, headers: {"X-Studio-Token": token}})),
  outcome("list", () => fetch(base + "/api/images")),
  outcome("list with token", () => fetch(base + "/api/images", {headers: {"X-Studio-Token": token}})),
  outcome("list no-cors", () => fetch(base + "/api/images", {mode: "no-cors", credentials: "include"})),
  outcome("read with token", () => fetch(base + "/api/pixels/scene.ppm", {headers: {"X-Studio-Token": token}})),
  new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(["read as image", "loaded", img.width, ""]);
    img.onerror = () => resolve(["read as image", "refused", 0, ""]);
    img.src = base + "/api/pixels/scene.ppm";
  }),
]).then(done);
"""


def test_a_page_on_another_port_can_neither_save_nor_read(tmp_path, studio_on, browser):
    """Another port of 127.0.0.1 is the same site to a browser: its page
    tries to save, list and read, with no-cors too and even with the token
    (as if it had leaked); each is refused and nothing is written."""
    import functools
    import http.server
    import threading

    folder = tmp_path / "images"
    folder.mkdir()
    make_scene(folder, 64, 48, 2)
    (tmp_path / "site").mkdir()
    (tmp_path / "site" / "index.html").write_text("<!doctype html><title>another page</title>")
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(tmp_path / "site"))
    other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=other.serve_forever, daemon=True).start()
    try:
        studio = studio_on(folder)
        open_page(browser, studio, "scene.ppm")  # the user's own tab, with the token
        browser.switch_to.new_window("tab")
        browser.get("http://127.0.0.1:%d/index.html" % other.server_port)
        browser.set_script_timeout(60)
        outcomes = browser.execute_async_script(ATTEMPTS, studio.base, studio.token)
    finally:
        other.shutdown()
    print("outcomes:", outcomes)
    for what, kind, status, text in outcomes:
        assert kind in ("refused", "opaque") and text == "", what
    assert not (folder / "KestrumResults").exists()


def test_two_studios_side_by_side_each_with_its_own_tab(tmp_path, studio_on, browser):
    pages = []
    for name in ("first", "second"):
        folder = tmp_path / name
        folder.mkdir()
        make_scene(folder, 64, 48, 2, name)
        pages.append((studio_on(folder), name + ".ppm"))
    handles = []
    for k, (studio, image) in enumerate(pages):
        if k:
            # The second as the studio opens a browser: a local file only
            # the user can read, which forwards to the link.
            from labelspread_studio.cli import launcher_file
            launcher = launcher_file(studio.url)
            assert os.stat(launcher).st_mode & 0o777 == 0o600
            browser.switch_to.new_window("tab")
            browser.get("file://" + launcher)
            wait_for(browser, image_shown(image))
            assert "token" not in browser.current_url
            os.unlink(launcher)
        else:
            open_page(browser, studio, image)
        handles.append(browser.current_window_handle)
    # Back in each tab, after the other studio's link was opened: reloads and
    # requests still work, each with its own studio.
    for handle, (studio, image) in zip(handles, pages):
        browser.switch_to.window(handle)
        browser.refresh()
        wait_for(browser, image_shown(image))
        draw(browser, [(5, 5), (30, 5)])
        press(browser, "2")
        draw(browser, [(5, 40), (30, 40)])
        wait_for(browser, LABELLING_SHOWN)
        assert listed_images(browser) == [image]


def test_folder_table_gives_two_images_the_same_index_values(tmp_path, studio_on, browser):
    folder = tmp_path / "two"
    folder.mkdir()
    for name in ("a", "b"):
        make_scene(folder, 64, 48, 3, name)
        os.unlink(folder / (name + "_truth.ppm"))
    studio = studio_on(folder)
    open_page(browser, studio, "a.ppm")
    set_label_colours(browser, [(200, 30, 30), (30, 160, 30), (30, 30, 200)])
    for key, y in (("1", 5), ("2", 24), ("3", 42)):
        press(browser, key)
        draw(browser, [(3, y), (60, y)])
    save_and_wait(browser)
    # The second image in a fresh page opens with labels of its own; it
    # takes the folder's third and first classes from the panel's list
    # (keys 3 and 4 then) and draws them the other way round.
    browser.get(studio.base + "/")
    wait_for(browser, image_shown("a.ppm"))
    press(browser, "n")
    wait_for(browser, image_shown("b.ppm"))
    assert [l["name"] for l in browser.execute_script("return studio.labels()")] == ["label_1", "label_2"]
    picker = browser.find_element("id", "folder-classes")
    for wanted in ("2 label_3", "0 label_1"):
        option = next(o for o in picker.find_elements("tag name", "option") if o.text == wanted)
        option.click()
    assert [l["colour"] for l in browser.execute_script("return studio.labels()")][2:] == \
        [[30, 30, 200], [200, 30, 30]]
    for key, y in (("3", 5), ("4", 42)):
        press(browser, key)
        draw(browser, [(3, y), (60, y)])
    save_and_wait(browser)
    results = folder / "KestrumResults"
    index_of = {}
    for name in ("a", "b"):
        with Image.open(results / (name + "_dense_index.png")) as im:
            index = np.asarray(im)
        dense = np.asarray(Image.open(results / (name + "_dense.png")).convert("RGB"))
        for value in np.unique(index):
            colour = tuple(dense[index == value][0])
            assert index_of.setdefault(colour, value) == value, (name, colour)
    assert len(index_of) == 3


LONG_NAME = "IMG_20261218_101010_a_photograph_from_a_phone_with_a_long_name"
# Every control of the toolbar, and the label fields, must be on screen.
CONTROLS = ("mode", "brush", "eraser", "undo", "redo", "view", "opacity", "fit", "soft", "save")
BOXES = """
const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const $ = (id) => document.getElementById(id);
return {page: [document.documentElement.scrollWidth, innerWidth, innerHeight],
        toolbar: [$('toolbar').scrollWidth, $('toolbar').clientWidth],
        controls: arguments[0].map((id) => [id, box($(id))]),
        labels: box($('labels-panel')), stage: box($('stage')), status: box($('status')),
        statusTitle: $('status').title, statusText: $('status').textContent,
        fields: [...document.querySelectorAll('#label-list input')].map(box)};
"""


def test_layout_folder_labels_and_status_at_every_width(tmp_path, studio_on, browser):
    """After a Save whose status line is long, at each width: nothing scrolls
    sideways, every control is on screen, the Labels panel is not covered.
    A strokes picture beside the images is not listed (nor opened first);
    another image opens with labels of its own; reopening says nothing of a
    stroke, and no progress badge outlives its run."""
    folder = tmp_path / "photos"
    folder.mkdir()
    make_scene(folder, 320, 240, 2, LONG_NAME)
    make_scene(folder, 64, 48, 2, "other")
    for name in (LONG_NAME, "other"):
        os.unlink(folder / (name + "_truth.ppm"))
    # A strokes picture painted elsewhere, named so that it sorts first.
    with Image.open(folder / (LONG_NAME + "_labels.ppm")) as im:
        im.save(folder / "a_strokes.png")
    studio = studio_on(folder)
    open_page(browser, studio, LONG_NAME + ".ppm")
    assert listed_images(browser) == [LONG_NAME + ".ppm", "other.ppm"]
    for field, name in zip(browser.find_elements("css selector", "#label-list li input[type=text]"), ("table", "saucer")):
        field.clear()
        field.send_keys(name + Keys.ENTER)
    browser.find_element("id", "status").click()
    for key, y in (("1", 40), ("2", 200)):
        press(browser, key)
        draw(browser, [(20, y), (300, y)])
    wait_for(browser, LABELLING_SHOWN)
    save_and_wait(browser)
    for width in (1024, 1280, 1400, 1600, 1920):
        browser.set_window_size(width, 900)
        wait_for(browser, "innerWidth === %d" % width)
        boxes = browser.execute_script(BOXES, CONTROLS)
        scroll_width, inner_width, inner_height = boxes["page"]
        assert scroll_width <= inner_width and boxes["toolbar"][0] <= boxes["toolbar"][1], (width, boxes)
        panel_left = boxes["labels"][0]
        for what, (left, top, right, bottom) in boxes["controls"] + [("stage", boxes["stage"]),
                                                                     ("status", boxes["status"])]:
            assert 0 <= left and right <= panel_left + 0.5 and 0 <= top and bottom <= inner_height, (width, what, boxes)
        for left, top, right, bottom in boxes["fields"]:
            assert panel_left <= left and right <= inner_width, (width, boxes)
        # The whole status line is there on hover.
        assert boxes["statusTitle"].startswith("Saved ") and LONG_NAME + "_dense_index.png" in boxes["statusTitle"]
        browser.save_screenshot(os.path.join(ARTIFACTS, "studio_layout_%d.png" % width))

    # The other image: labels of its own; the folder's classes on offer.
    press(browser, "n")
    wait_for(browser, image_shown("other.ppm"))
    assert [l["name"] for l in browser.execute_script("return studio.labels()")] == ["label_1", "label_2"]
    offered = [o.text for o in browser.find_elements("css selector", "#folder-classes option")][1:]
    assert offered == ["0 table", "1 saucer"]

    # Reopening: the saved labelling, then the live one, said as such.
    browser.get(studio.base + "/")
    wait_for(browser, image_shown(LONG_NAME + ".ppm"))
    assert [l["name"] for l in browser.execute_script("return studio.labels()")] == ["table", "saucer"]
    wait_for(browser, LABELLING_SHOWN)
    text = browser.find_element("id", "status").get_attribute("title")
    assert "after the stroke" not in text and "labelling of its strokes shown" in text, text
    assert not browser.execute_script("return studio.timings().first.length")
    wait_for(browser, "document.getElementById('progress').hidden", timeout=5)


def go_to_frame(driver, k):
    driver.execute_script("const f = document.getElementById('frame'); f.value = arguments[0];"
                          "f.dispatchEvent(new Event('change'))", k)


def run_video(driver):
    """Label the video, then waits until that run has finished well."""
    driver.find_element("id", "video-run").click()
    wait_for(driver, "document.body.dataset.video === 'running' || document.body.dataset.video === 'failed'")
    wait_for(driver, "document.body.dataset.video !== 'running'", timeout=900)
    assert page_state(driver, "video") == "done", driver.find_element("id", "video-state").text
    assert driver.find_elements("css selector", "#video-check li")


def test_a_video_labelled_on_the_page_as_on_the_command_line(tmp_path, studio_on, browser):
    """Strokes on frame 0, the video labelled in the background, a later
    frame corrected and the video labelled again: the results are the
    command line's, byte for byte, and each frame shows its labelling."""
    folder = tmp_path / "clip"
    bin_dir = os.path.dirname(os.path.abspath(LABELSPREAD_BIN))
    subprocess.run([MAKEEXAMPLE_BIN, "--frames", "6", "--motion", "hard", str(folder), "96", "64", "2", "clip"],
                   check=True, capture_output=True)
    colours, strokes = scene_strokes(folder / "clip_strokes.ppm")
    studio = studio_on(str(folder / "clip_%04d.ppm"), env={"LABELSPREAD_BIN": bin_dir})
    open_page(browser, studio, "clip_0000.ppm")
    assert page_state(browser, "frame") == "0"
    set_label_colours(browser, colours)
    for label, segment in strokes:
        press(browser, str(label + 1))
        draw(browser, segment)
    wait_for(browser, LABELLING_SHOWN)
    save_and_wait(browser)
    run_video(browser)
    results = folder / "KestrumResults"
    go_to_frame(browser, 3)
    wait_for(browser, image_shown("clip_0003.ppm") + " && document.body.dataset.result === 'video'")
    shown = np.array(browser.execute_script("return studio.shownLabelling()"), np.uint8).reshape(64, 96)
    colour_of = {l["id"]: l["colour"] for l in browser.execute_script("return studio.labels()")}
    dense = np.asarray(Image.open(results / "video" / "clip_0003_dense.ppm").convert("RGB"))
    assert (np.array([colour_of[v] for v in shown.ravel()]).reshape(dense.shape) == dense).all()
    screenshot(browser, "studio_video_frame3")

    # A correction on frame 4, saved, and the video labelled again.
    go_to_frame(browser, 4)
    wait_for(browser, image_shown("clip_0004.ppm"))
    press(browser, "1")
    draw(browser, [(2, 2), (30, 2)])
    wait_for(browser, LABELLING_SHOWN)
    save_and_wait(browser)
    run_video(browser)
    command = tmp_path / "command"
    subprocess.run(["bash", os.path.join(SOURCE_DIR, "examples", "video-from-strokes.sh"), "--classes",
                    str(results / "classes.txt"), "clip_%04d.ppm", "0:5", str(results / "clip_0000_labels.png"), "0",
                    str(results / "clip_0004_labels.png"), "4", str(command)],
                   cwd=folder, check=True, capture_output=True, env=dict(os.environ, LABELSPREAD_BIN=bin_dir))
    written = sorted(os.listdir(command))
    assert written == sorted(os.listdir(results / "video")) and "clip_0005_dense.ppm" in written
    # Every picture and the tracks the same bytes; the completion records
    # (NAME.done) name the folder they were written in.
    for name in written:
        if not name.endswith(".done"):
            assert (command / name).read_bytes() == (results / "video" / name).read_bytes(), name
    assert not [n for n in os.listdir(results) if n.startswith(".video")]
