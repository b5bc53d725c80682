"""Labelling a whole video in the background: the command line's video path
(examples/video-from-strokes.sh: each frame with saved strokes labelled,
point tracks labelled from them, every frame labelled from the tracks) on
the frames whose strokes were saved, with its progress and a stop. Its
results go to KestrumResults/video/ as the script writes them, as one set:
the run writes into a folder of its own, which replaces the last run's
only when the run has finished well."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image

from .folder import FolderError

# The results of the last run that finished, inside the result folder.
VIDEO_FOLDER = "video"
RUNNING = ".video.running-"
# Lines of the run's output kept for the page.
KEPT_LINES = 20


def find_script():
    """The video script: LABELSPREAD_VIDEO_SCRIPT, else the source tree's
    examples/video-from-strokes.sh beside this package, else the copy pip
    installed in the package; None when none exists."""
    given = os.environ.get("LABELSPREAD_VIDEO_SCRIPT")
    if given:
        return given if os.path.isfile(given) else None
    here = os.path.dirname(os.path.abspath(__file__))
    for script in (os.path.join(here, "..", "..", "..", "examples", "video-from-strokes.sh"),
                   os.path.join(here, "video-from-strokes.sh")):
        if os.path.isfile(script):
            return os.path.realpath(script)
    return None


class VideoJob:
    """At most one run at a time for the studio's video."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.process = None
        self.state = {"state": "idle", "lines": [], "started": None, "seconds": 0.0, "message": "",
                      "frames": []}
        self.stopping = False
        # What a run stopped with the studio left is removed.
        try:
            result_dir = folder.result_dir()
            for entry in os.listdir(result_dir):
                path = os.path.join(result_dir, entry)
                if entry.startswith((RUNNING, ".video.old-")) and os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path, ignore_errors=True)
        except (OSError, FolderError):
            pass

    def status(self):
        with self.lock:
            out = dict(self.state)
            out["lines"] = list(out["lines"])
            if out["state"] == "running":
                out["seconds"] = round(time.monotonic() - out["started"], 1)
            out.pop("started")
            out["done"] = os.path.isdir(self.results())
            return out

    def results(self):
        return os.path.join(self.folder.result_dir(), VIDEO_FOLDER)

    def strokes(self):
        """(frame number, saved strokes path) of every frame with saved strokes."""
        video = self.folder.video
        out = []
        for k, name in enumerate(video["frames"]):
            path = self.folder.saved_strokes(name)
            if path is not None:
                out.append((video["first"] + k, path))
        return out

    def start(self, classes):
        """Starts a run; ValueError with the reason when it cannot."""
        video = self.folder.video
        script = find_script()
        if script is None:
            raise ValueError("the video script examples/video-from-strokes.sh was not found; set "
                             "LABELSPREAD_VIDEO_SCRIPT to its path")
        strokes = self.strokes()
        if not strokes:
            raise ValueError("no frame has saved strokes: draw on a frame and save it first")
        with self.lock:
            if self.state["state"] == "running":
                raise ValueError("the video is being labelled already")
            result_dir = self.folder.result_dir(create=True)
            work = tempfile.mkdtemp(prefix=RUNNING, dir=result_dir)
            first = video["first"]
            last = first + len(video["frames"]) - 1
            command = ["bash", script, "--classes", classes, "--", video["pattern"], "%d:%d" % (first, last)]
            for frame, path in strokes:
                command += [path, str(frame)]
            command.append(os.path.join(work, "out"))
            self.process = subprocess.Popen(command, cwd=self.folder.root, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True, errors="replace",
                                            start_new_session=True)
            self.stopping = False
            self.state = {"state": "running", "lines": [], "started": time.monotonic(), "seconds": 0.0,
                          "message": "", "frames": [f for f, _ in strokes]}
        threading.Thread(target=self._follow, args=(self.process, work), daemon=True,
                         name="labelspread-studio video").start()

    def stop(self):
        """Stops a running run (the script stops the step that runs)."""
        with self.lock:
            if self.process is None or self.state["state"] != "running":
                return False
            self.stopping = True
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            return True

    def _follow(self, process, work):
        # The run's folder is named as the results will be once in place.
        shown = os.path.join(os.path.relpath(self.folder.result_dir(), self.folder.root), VIDEO_FOLDER)
        for line in process.stdout:
            line = line.rstrip().replace(os.path.join(work, "out"), shown)
            with self.lock:
                self.state["lines"] = (self.state["lines"] + [line])[-KEPT_LINES:]
        status = process.wait()
        seconds = round(time.monotonic() - self.state["started"], 1)
        outcome, message = "done", ""
        try:
            if self.stopping:
                outcome, message = "stopped", "stopped; the last run's results are kept"
            elif status != 0:
                last = self.state["lines"][-1] if self.state["lines"] else ""
                outcome, message = "failed", "the run failed (status %d): %s" % (status, last)
            else:
                self._replace(os.path.join(work, "out"))
        except OSError as e:
            outcome, message = "failed", "the results could not be put in place (%s)" % (e.strerror or e)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        if outcome != "done":
            print("labelspread-studio: video: " + message, file=sys.stderr, flush=True)
        with self.lock:
            self.state.update(state=outcome, message=message, seconds=seconds)
            self.process = None

    def _replace(self, out):
        """The new results in place of the last run's: the old folder is
        moved aside first, then removed once the new one is in place."""
        target = self.results()
        old = None
        if os.path.lexists(target):
            old = tempfile.mkdtemp(prefix=".video.old-", dir=os.path.dirname(target))
            os.rename(target, os.path.join(old, VIDEO_FOLDER))
        os.rename(out, target)
        if old:
            shutil.rmtree(old, ignore_errors=True)

    def labelling_path(self, name):
        """The run's labelling of a frame (NAME_dense.ppm), or None."""
        path = os.path.join(self.results(), os.path.splitext(name)[0] + "_dense.ppm")
        return path if os.path.isfile(path) else None

    def changes(self):
        """For each frame after the first, the share of its pixels whose
        label differs from the frame before: the frames where the labelling
        jumps are the ones to look at first."""
        shares, before = [], None
        for name in self.folder.video["frames"]:
            path = self.labelling_path(name)
            if path is None:
                return []
            with Image.open(path) as im:
                rgb = np.asarray(im.convert("RGB"))
            packed = (rgb[:, :, 0].astype(np.uint32) << 16) | (rgb[:, :, 1].astype(np.uint32) << 8) | rgb[:, :, 2]
            if before is not None and before.shape == packed.shape:
                shares.append(float((packed != before).mean()))
            before = packed
        return shares
