"""Driving the annotation page in Chromium as a person does: pointer strokes
on the canvas, keys, the colour fields; shared by the tests and bench/."""
import shutil
import time

import numpy as np
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput


def chromium_paths():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    return browser, shutil.which("chromedriver")


def start_chromium(user_data_dir):
    """Headless Chromium as root may run it: no sandbox, no GPU, nothing
    fetched from outside, a fresh profile."""
    binary, driver_path = chromium_paths()
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1400,900", "--user-data-dir=" + str(user_data_dir)):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
    driver.set_page_load_timeout(60)
    return driver


def wait_for(driver, script, timeout=120):
    """Waits until the page's script (an expression) is true."""
    end = time.time() + timeout
    while time.time() < end:
        if driver.execute_script("return Boolean(" + script + ")"):
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + script + "; status: " +
                         driver.execute_script("return document.getElementById('status').textContent"))


# The page's states are data-* attributes of <body>; window.studio has the
# pixels of what is shown and where an image pixel is on the screen.
LABELLING_SHOWN = "document.body.dataset.labelling === 'shown'"


def page_state(driver, name):
    return driver.execute_script("return document.body.dataset[arguments[0]]", name)


def image_shown(name):
    return "document.body.dataset.image === %r" % name


def open_page(driver, studio, image_name):
    driver.get(studio.url)
    wait_for(driver, image_shown(image_name))


def save_and_wait(driver):
    """Ctrl+S, then waits until that save has finished well (the status line
    may already say something newer, such as a refined labelling)."""
    before = int(page_state(driver, "saves"))
    failed = int(page_state(driver, "saveFailures"))
    press(driver, "s", modifiers=(Keys.CONTROL,))
    wait_for(driver, "Number(document.body.dataset.saves) > %d || Number(document.body.dataset.saveFailures) > %d"
             % (before, failed))
    assert int(page_state(driver, "saves")) > before, \
        driver.execute_script("return document.getElementById('status').textContent")


def press(driver, *keys, modifiers=()):
    chain = ActionChains(driver)
    for m in modifiers:
        chain.key_down(m)
    for key in keys:
        chain.send_keys(key)
    for m in reversed(modifiers):
        chain.key_up(m)
    chain.perform()


# Time of one pointer move: a pointer reports about every 10 ms (the
# driver's default, 250 ms a move, made a stroke of a zoomed small image last
# a minute).
MOVE_MS = 10


def draw(driver, points, kind=interaction.POINTER_MOUSE):
    """One stroke through image pixels points, with a pointer of the given
    kind, in small steps as a hand moves."""
    screen = [driver.execute_script("return studio.imageToClient(%f, %f)" % (x + 0.5, y + 0.5)) for x, y in points]
    builder = ActionBuilder(driver, mouse=PointerInput(kind, "pointer-" + kind), duration=MOVE_MS)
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


def set_label_colours(driver, colours):
    """Adds labels up to the count and gives them these colours through the
    colour fields."""
    while len(driver.find_elements("css selector", "#label-list li")) < len(colours):
        driver.find_element("id", "add-label").click()
    for k, colour in enumerate(colours):
        field = driver.find_elements("css selector", "#label-list li input[type=color]")[k]
        driver.execute_script(
            "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'))",
            field, "#%02x%02x%02x" % colour)
    assert driver.execute_script("return studio.labels().map(l => l.colour)")[:len(colours)] == \
        [list(c) for c in colours]


def shown_labelling(driver):
    return np.array(driver.execute_script("return studio.shownLabelling()"), np.uint8)


def listed_images(driver):
    return [li.get_attribute("data-name") for li in driver.find_elements("css selector", "#image-list li")]


