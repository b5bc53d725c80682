"""Time from the end of a stroke to the new labelling, for labelspread-studio.

    python3 bench/studio.py BUILD_DIR WORK_DIR WIDTH HEIGHT LABELS MODE

Writes makeexample's scene at the size with the labels, starts the studio on
it and adds the scene's strokes one at a time, as a person draws them:
  server: each stroke's strokes sent as the page sends them (one HTTP request
          per stroke, answered with the labelling), wall time of the request;
  browser: the same strokes drawn with pointer actions in headless Chromium,
          the page's own time from the end of the stroke (pointer up) to the
          labelling drawn on the canvas.
BENCH_STROKES (default 12) strokes are drawn. The first stroke also prepares
the image, so it is reported apart; then the median and the largest of the
others."""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "studio"))
from strokes_of_scene import paint, scene_strokes  # noqa: E402

BRUSH = 3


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


def start_studio(build, folder):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python") + ":" + os.path.join(ROOT, "src", "studio"))
    server = subprocess.Popen([sys.executable, "-m", "labelspread_studio", "--no-browser", folder],
                              stdout=subprocess.PIPE, text=True, env=env)
    return server, server.stdout.readline().strip()


def report(name, seconds):
    rest = seconds[1:]
    print("%-8s first stroke %.3f s; strokes 2..%d: median %.3f s, largest %.3f s" % (
        name, seconds[0], len(seconds), statistics.median(rest), max(rest)), flush=True)


def server_side(url, name, shape, strokes, mode):
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor())
    opener.open(url).read()
    base = url.split("/?")[0]
    opener.open(base + "/api/image/" + name).read()
    markers = np.zeros(shape, np.uint8)
    seconds = []
    for seq, (label, segment) in enumerate(strokes, 1):
        paint(markers, label + 1, segment, BRUSH)
        header = json.dumps({"seq": seq, "mode": mode}).encode()
        body = struct.pack("<I", len(header)) + header + markers.tobytes()
        start = time.perf_counter()
        opener.open(urllib.request.Request(base + "/api/label/" + name, data=body, method="POST")).read()
        seconds.append(time.perf_counter() - start)
    return seconds


def in_browser(url, colours, strokes, mode, profile):
    from page import LABELLING_SHOWN, draw, open_page, press, set_label_colours, start_chromium, wait_for

    class Link:
        pass

    link = Link()
    link.url = url
    driver = start_chromium(profile)
    try:
        open_page(driver, link, "scene.ppm")
        driver.execute_script("document.getElementById('mode').value = arguments[0]", mode)
        set_label_colours(driver, colours)
        press(driver, "[", "[")
        for label, segment in strokes:
            press(driver, str(label + 1))
            draw(driver, segment)
            wait_for(driver, LABELLING_SHOWN, timeout=600)
        return [t[0] for t in driver.execute_script("return studio.state.timings")]
    finally:
        driver.quit()


def main():
    build, work, width, height, labels, mode = sys.argv[1:7]
    folder = os.path.join(work, "scene-%s-%s-%s" % (width, height, labels))
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    subprocess.run([os.path.join(build, "makeexample"), folder, width, height, labels, "scene"], check=True,
                   capture_output=True)
    strokes_file = os.path.join(work, "scene_labels.ppm")
    shutil.move(os.path.join(folder, "scene_labels.ppm"), strokes_file)
    os.unlink(os.path.join(folder, "scene_truth.ppm"))
    colours, strokes = scene_strokes(strokes_file)
    strokes = longest(strokes, int(os.environ.get("BENCH_STROKES", "12")))
    print("%s x %s, %d labels, %d strokes, mode %s, %s" % (width, height, len(colours), len(strokes), mode,
                                                           os.environ.get("OMP_NUM_THREADS", "all") + " threads"))
    for name, measure in (("server", lambda url: server_side(url, "scene.ppm", (int(height), int(width)),
                                                                 strokes, mode)),
                          ("browser", lambda url: in_browser(url, colours, strokes, mode,
                                                             tempfile.mkdtemp(prefix="studio-bench-")))):
        server, url = start_studio(build, folder)
        try:
            report(name, measure(url))
        finally:
            server.send_signal(2)
            server.wait(30)


if __name__ == "__main__":
    main()
