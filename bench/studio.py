"""Time from the end of a stroke to the new labelling, for labelspread-studio.

    python3 bench/studio.py BUILD_DIR WORK_DIR WIDTH HEIGHT LABELS MODE

Two pictures (BENCH_PICTURES, default "photo scene"):
  photo: a photograph (python3-skimage's sample picture of a cat, resized to
         WIDTH x HEIGHT) with 14 strokes of 5 labels (fur, eyes, nose, the
         background, the white chest), drawn as a person would;
  scene: makeexample's scene at the size with LABELS labels and its strokes
         (BENCH_STROKES, default 12).
Each is drawn in headless Chromium with pointer actions, under each load of
BENCH_LOADS (default "0 2": no other process, then two busy processes on the
cores; with two, once more with OMP_NUM_THREADS=1). The next stroke starts
BENCH_PAUSE seconds (default 1) after the first answer to the last one is
drawn, as a person goes on drawing, so a refinement still running is
stopped by it. Measured by the page: the time from pointer up to the first
labelling drawn on the canvas, and to the refined one for the strokes whose
refinement finished before the next stroke (their count in brackets). After
the strokes, Save, then a reload: the time until the saved labelling is
drawn. The first stroke is reported apart."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "studio"))
from strokes_of_scene import scene_strokes  # noqa: E402

# The photograph's strokes at 640 x 480: (label, ((x0, y0), (x1, y1))),
# labels 0 fur, 1 background, 2 eye, 3 nose, 4 white chest and muzzle.
PHOTO_COLOURS = [(200, 120, 40), (40, 90, 200), (60, 200, 60), (230, 30, 120), (250, 250, 120)]
PHOTO_STROKES = [
    (0, ((150, 60), (330, 40))), (1, ((570, 150), (620, 250))), (0, ((80, 250), (150, 330))),
    (2, ((215, 165), (270, 200))), (1, ((580, 330), (620, 450))), (3, ((350, 380), (395, 385))),
    (0, ((300, 300), (330, 200))), (4, ((200, 420), (300, 460))), (2, ((430, 200), (470, 230))),
    (4, ((60, 330), (90, 420))), (1, ((10, 60), (30, 160))), (0, ((470, 80), (500, 150))),
    (4, ((420, 420), (500, 440))), (2, ((215, 200), (240, 215))),
]


# Seconds between the first answer of a stroke and the next stroke.
PAUSE = float(os.environ.get("BENCH_PAUSE", "1"))


def longest(strokes, count):
    """At most count strokes, the longest of every label first, then the
    longest others, in drawing order (the scene's strokes are cut into many
    short pieces where they cross a segment border)."""
    length = [np.hypot(b[0] - a[0], b[1] - a[1]) for _, (a, b) in strokes]
    order = sorted(range(len(strokes)), key=lambda i: -length[i])
    chosen = []
    for label in sorted({s[0] for s in strokes}):
        chosen.append(next(i for i in order if strokes[i][0] == label))
    chosen += [i for i in order if i not in chosen][:max(0, count - len(chosen))]
    return [strokes[i] for i in sorted(chosen)]


def photo(folder, width, height):
    from PIL import Image
    from skimage import data
    Image.fromarray(data.chelsea()).resize((width, height), Image.LANCZOS).save(os.path.join(folder, "photo.png"))
    sx, sy = width / 640.0, height / 480.0
    strokes = [(label, ((a[0] * sx, a[1] * sy), (b[0] * sx, b[1] * sy))) for label, (a, b) in PHOTO_STROKES]
    return "photo.png", PHOTO_COLOURS, strokes


def scene(build, folder, width, height, labels, work):
    subprocess.run([os.path.join(build, "makeexample"), folder, str(width), str(height), str(labels), "scene"],
                   check=True, capture_output=True)
    strokes_file = os.path.join(work, "scene_labels.ppm")
    shutil.move(os.path.join(folder, "scene_labels.ppm"), strokes_file)
    os.unlink(os.path.join(folder, "scene_truth.ppm"))
    colours, strokes = scene_strokes(strokes_file)
    return "scene.ppm", colours, longest(strokes, int(os.environ.get("BENCH_STROKES", "12")))


def start_studio(build, folder, env):
    env = dict(env, PYTHONPATH=os.path.join(build, "python") + ":" + os.path.join(ROOT, "src", "studio"))
    server = subprocess.Popen([sys.executable, "-m", "labelspread_studio", "--no-browser", folder],
                              stdout=subprocess.PIPE, text=True, env=env)
    return server, server.stdout.readline().strip()


def in_browser(url, image, colours, strokes, mode, profile):
    from page import LABELLING_SHOWN, draw, open_page, press, set_label_colours, start_chromium, wait_for

    class Link:
        pass

    link = Link()
    link.url = url
    driver = start_chromium(profile)
    try:
        open_page(driver, link, image)
        driver.execute_script("document.getElementById('mode').value = arguments[0]", mode)
        set_label_colours(driver, colours)
        press(driver, "[", "[")
        new_label = []
        seen = set()
        for n, (label, segment) in enumerate(strokes):
            new_label.append(label not in seen)
            seen.add(label)
            press(driver, str(label + 1))
            draw(driver, segment)
            # The next stroke comes PAUSE seconds after the first answer is
            # drawn, whether or not the refined labelling has come.
            wait_for(driver, "studio.timings().first.length > %d" % n, timeout=600)
            time.sleep(PAUSE)
        wait_for(driver, LABELLING_SHOWN, timeout=600)
        timings = driver.execute_script("return studio.timings()")
        first, refined = [t[0] for t in timings["first"]], timings["refined"]
        driver.execute_script("document.getElementById('save').click()")
        wait_for(driver, "document.body.dataset.saves === '1'", timeout=600)
        start = time.perf_counter()
        driver.get(url.split("#")[0])
        wait_for(driver, "document.body.dataset.savedShown === 'yes'", timeout=600)
        reopen = time.perf_counter() - start
        return first, new_label, refined, reopen
    finally:
        driver.quit()


def busy(count):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]


def row(name, first, new_label, refined, reopen):
    ordinary = [t for t, new in zip(first[1:], new_label[1:]) if not new]
    fresh = [t for t, new in zip(first[1:], new_label[1:]) if new]
    cell = lambda v: "%.2f / %.2f" % (statistics.median(v), max(v)) if v else "-"
    print("| %-34s | %5.2f | %-11s | %-11s | %-11s (%2d) | %5.2f |" % (
        name, first[0], cell(ordinary), cell(fresh), cell(refined), len(refined), reopen), flush=True)


def main():
    build, work, width, height, labels, mode = sys.argv[1:7]
    width, height = int(width), int(height)
    pictures = os.environ.get("BENCH_PICTURES", "photo scene").split()
    loads = [int(v) for v in os.environ.get("BENCH_LOADS", "0 2").split()]
    print("%d x %d, mode %s, seconds in headless Chromium from pointer up to the labelling drawn" % (
        width, height, mode))
    print("(median / largest; strokes after the first, which also prepares the image)")
    print("| %-34s | first | ordinary    | new label   | refined (count)  | reopen |" % "picture, load")
    print("|%s|-------|-------------|-------------|------------------|--------|" % ("-" * 36))
    for picture in pictures:
        folder = os.path.join(work, picture)
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        if picture == "photo":
            image, colours, strokes = photo(folder, width, height)
        else:
            image, colours, strokes = scene(build, folder, width, height, labels, work)
        runs = []
        for load in loads:
            runs.append((load, None))
            if load:
                runs.append((load, "1"))
        for load, threads in runs:
            results = os.path.join(folder, "KestrumResults")
            shutil.rmtree(results, ignore_errors=True)
            env = dict(os.environ)
            if threads:
                env["OMP_NUM_THREADS"] = threads
            others = busy(load)
            server, url = start_studio(build, folder, env)
            try:
                measured = in_browser(url, image, colours, strokes, mode, tempfile.mkdtemp(prefix="studio-bench-"))
            finally:
                server.terminate()  # as Ctrl-C: a save still running finishes first
                server.wait(180)
                for p in others:
                    p.kill()
                    p.wait()
            name = "%s, %d busy%s" % (picture, load, ", 1 thread" if threads else "")
            row(name, *measured)


if __name__ == "__main__":
    main()
