"""The annotation page in a real headless Chromium, driven as a person uses
it: pointer strokes on the canvas, keys, Save."""
import os
import shutil
import subprocess
import time

import numpy as np
import pytest
from PIL import Image

from conftest import ARTIFACTS, LABELSPREAD_BIN, make_scene

pytest.importorskip("selenium")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.action_builder import ActionBuilder  # noqa: E402
from selenium.webdriver.common.actions.pointer_input import PointerInput  # noqa: E402
from selenium.webdriver.common.actions import interaction  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402


def wait_for(driver, script, timeout=120):
    """Waits until the page's script (an expression) is true."""
    end = time.time() + timeout
    while time.time() < end:
        if driver.execute_script("return Boolean(" + script + ")"):
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + script + "; status: " +
                         driver.execute_script("return document.getElementById('status').textContent"))


LABELLING_SHOWN = ("studio.state.result && studio.state.shownSeq === studio.state.seq && "
                   "!studio.state.pending")


def screenshot(driver, name):
    driver.save_screenshot(os.path.join(ARTIFACTS, name + ".png"))


def open_page(driver, studio, image_name):
    driver.get(studio.url)
    wait_for(driver, "window.studio && studio.state.name === %r && studio.view.image" % image_name)


def press(driver, *keys, modifiers=()):
    chain = ActionChains(driver)
    for m in modifiers:
        chain.key_down(m)
    for key in keys:
        chain.send_keys(key)
    for m in reversed(modifiers):
        chain.key_up(m)
    chain.perform()


def draw(driver, points, kind=interaction.POINTER_MOUSE):
    """One stroke through image pixels points, with a pointer of the given
    kind, in small steps as a hand moves."""
    screen = [driver.execute_script("return studio.imageToClient(%f, %f)" % (x + 0.5, y + 0.5)) for x, y in points]
    builder = ActionBuilder(driver, mouse=PointerInput(kind, "pointer-" + kind))
    pointer = builder.pointer_action
    pointer.move_to_location(int(round(screen[0][0])), int(round(screen[0][1])))
    pointer.pointer_down()
    for (x0, y0), (x1, y1) in zip(screen, screen[1:]):
        steps = max(1, int(np.hypot(x1 - x0, y1 - y0) / 4))
        for k in range(1, steps + 1):
            t = k / steps
            pointer.move_to_location(int(round(x0 + t * (x1 - x0))), int(round(y0 + t * (y1 - y0))))
    pointer.pointer_up()
    builder.perform()


def scene_strokes(labels_path):
    """The strokes of a sparse-label picture as segments to draw: per label
    colour (in labelspread's order) the two far ends of each connected piece."""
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


def set_label_colours(driver, colours):
    """Adds labels up to the count and gives them these colours through the
    colour fields."""
    while driver.execute_script("return studio.labels.labels.length") < len(colours):
        driver.find_element("id", "add-label").click()
    for k, colour in enumerate(colours):
        field = driver.find_elements("css selector", "#label-list li input[type=color]")[k]
        driver.execute_script(
            "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'))",
            field, "#%02x%02x%02x" % colour)
    assert driver.execute_script("return studio.labels.labels.map(l => l.colour)")[:len(colours)] == \
        [list(c) for c in colours]


def shown_labelling(driver):
    return np.array(driver.execute_script("return Array.from(studio.state.result.hard)"), np.uint8)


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

    studio = studio_on(folder)
    open_page(browser, studio, "scene.ppm")
    set_label_colours(browser, colours)
    press(browser, "[", "[")  # brush 5 -> 3 pixels
    assert browser.execute_script("return studio.state.brush") == 3
    for k, (label, segment) in enumerate(strokes):
        press(browser, str(label + 1))
        draw(browser, segment, interaction.POINTER_PEN if k % 3 == 1 else interaction.POINTER_MOUSE)
    wait_for(browser, LABELLING_SHOWN)
    screenshot(browser, "studio_scene_labelled")
    before = shown_labelling(browser)
    seconds = browser.execute_script("return studio.state.timings")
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

    press(browser, "s", modifiers=(Keys.CONTROL,))
    wait_for(browser, "document.getElementById('status').dataset.state === 'saved'")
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
    subprocess.run([LABELSPREAD_BIN, "--quality", "--format", "png", "--index", str(folder / "scene.ppm"), "0",
                    "KestrumResults/scene_labels.png", "0", "0.3", "0", str(program) + "/"],
                   check=True, capture_output=True)
    assert (program / "KestrumResults" / "scene_dense_index.png").read_bytes() == \
        (results / "scene_dense_index.png").read_bytes()

    # Reopening the image brings the saved strokes back.
    strokes_picture = np.asarray(Image.open(results / "scene_labels.png"))
    browser.get(studio.base + "/")
    wait_for(browser, "window.studio && studio.state.name === 'scene.ppm' && studio.state.strokes")
    wait_for(browser, "document.querySelector('#image-list li.current').dataset.state === 'saved'")
    markers = np.array(browser.execute_script("return Array.from(studio.state.strokes.markers)"), np.uint8)
    markers = markers.reshape(strokes_picture.shape[:2])
    assert ((markers > 0) == (strokes_picture[:, :, 3] > 0)).all()
    label_colours = {l["id"]: tuple(l["colour"]) for l in browser.execute_script("return studio.labels.labels")}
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
    names = browser.execute_script("return studio.state.images.map(i => i.name)")
    assert names == ["a.ppm", "b.ppm", "c.ppm"]
    for key, name, width in (("n", "b.ppm", 80), (Keys.PAGE_DOWN, "c.ppm", 96), ("n", "c.ppm", 96),
                             ("p", "b.ppm", 80), (Keys.PAGE_UP, "a.ppm", 64)):
        press(browser, key)
        wait_for(browser, "studio.state.name === %r && studio.view.width === %d" % (name, width))
        assert browser.execute_script("return document.querySelector('#image-list li.current').dataset.name") == name
    screenshot(browser, "studio_folder")
