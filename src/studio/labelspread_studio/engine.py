"""The computations behind the page: one open image at a time with what the
image alone determines, the live labelling after every stroke (a newer
request supersedes one still waiting), and Save, which runs labelspread's
own code on the saved strokes."""
import io
import os
import tempfile
import threading
import time

import numpy as np
from PIL import Image

import labelspread
from labelspread import _studio

from .folder import FolderError


class Superseded(Exception):
    """A newer request for the same image took this one's place."""


class OpenImage:
    """An image as the programs read it, with what depends on it alone."""

    def __init__(self, folder, name):
        self.name = name
        self.path = folder.image_path(name)
        self.image = _studio.read_image(self.path)
        self.height, self.width = self.image.shape[:2]
        self._folder = folder
        self._segmentations = None
        self._png = None
        self._live = getattr(_studio, "LiveQuality", None)
        self._labeller = None
        self.lock = threading.Lock()

    def png(self):
        if self._png is None:
            buffer = io.BytesIO()
            Image.fromarray(self.image).save(buffer, "PNG", compress_level=1)
            self._png = buffer.getvalue()
        return self._png

    def segmentation_paths(self):
        return self._folder.segmentations(self.name)

    def segmentations(self):
        """The segmentation pictures, read once, as H x W x 3 uint8."""
        if self._segmentations is None:
            pictures = []
            for path in self.segmentation_paths():
                seg = _studio.read_image(path, exact=True)
                if seg.shape[:2] != self.image.shape[:2]:
                    raise FolderError("segmentation file %s is %d x %d, the image %d x %d" % (
                        os.path.basename(path), seg.shape[1], seg.shape[0], self.width, self.height))
                pictures.append(seg if seg.ndim == 3 else np.repeat(seg[:, :, None], 3, axis=2))
            self._segmentations = pictures
        return self._segmentations

    def label(self, markers, quality):
        """Soft memberships (labels in increasing marker order) of the markers.
        The quality mode prepares the image once and starts each solve from
        the labelling before, where the module can (LiveQuality)."""
        if quality and self._live is not None:
            if self._labeller is None:
                self._labeller = self._live(self.image, self.segmentations())
            return self._labeller.label(markers)
        soft, _ = labelspread.spread(self.image, markers, self.segmentations(), quality=quality)
        return soft


class Engine:
    """Live labelling requests, one image open at a time; at most one request
    runs and one waits, a newer one replacing the waiting one."""

    def __init__(self, folder):
        self.folder = folder
        self._open = None
        self._lock = threading.Lock()
        self._wake = threading.Condition(self._lock)
        self._waiting = None
        self._stopped = False
        self._worker = threading.Thread(target=self._run, name="labelspread-solver", daemon=True)
        self._worker.start()

    def open(self, name):
        with self._lock:
            if self._open is not None and self._open.name == name:
                return self._open
        image = OpenImage(self.folder, name)
        with self._lock:
            self._open = image
        return image

    def stop(self):
        with self._lock:
            self._stopped = True
            self._wake.notify_all()

    def solve(self, name, seq, markers, quality, timeout=600.0):
        """Waits for the labelling of markers; raises Superseded when a newer
        request for the image arrived before this one started."""
        image = self.open(name)
        request = {"image": image, "seq": seq, "markers": markers, "quality": quality,
                   "done": threading.Event(), "result": None, "error": None}
        with self._lock:
            old = self._waiting
            if old is not None:
                old["error"] = Superseded()
                old["done"].set()
            self._waiting = request
            self._wake.notify_all()
        if not request["done"].wait(timeout):
            raise TimeoutError("the labelling took longer than %d s" % timeout)
        if request["error"] is not None:
            raise request["error"]
        return request["result"]

    def _run(self):
        while True:
            with self._lock:
                while self._waiting is None and not self._stopped:
                    self._wake.wait()
                if self._stopped:
                    return
                request, self._waiting = self._waiting, None
            try:
                start = time.perf_counter()
                with request["image"].lock:
                    soft = request["image"].label(request["markers"], request["quality"])
                request["result"] = (soft, time.perf_counter() - start)
            except Exception as e:  # reported to the page, the server goes on
                request["error"] = e
            request["done"].set()

    def save(self, name, markers, colours, quality, soft):
        """Writes the strokes as NAME_labels.png (label colours, transparent
        elsewhere) into the result folder and runs labelspread on them there:
        NAME_dense_index.png, NAME_dense.png and with soft NAME_dense_soft.npy.
        The strokes go to a temporary file that the run reads and that is
        renamed into place once the run has succeeded, so a failed run leaves
        the strokes and results of the last save together. Returns the paths
        written."""
        image = self.open(name)
        picture = np.zeros(markers.shape + (4,), np.uint8)
        for value, colour in colours.items():
            where = markers == value
            picture[where, :3] = colour
            picture[where, 3] = 255
        result_dir = self.folder.result_dir(create=True)
        labels_path = self.folder.result_file(name, "_labels.png")
        outputs = [self.folder.result_file(name, s) for s in ("_dense_index.png", "_dense.png", "_dense_soft.npy")]
        buffer = io.BytesIO()
        Image.fromarray(picture, "RGBA").save(buffer, "PNG")
        handle, temporary = tempfile.mkstemp(prefix=os.path.basename(labels_path) + ".tmp", dir=result_dir)
        try:
            with os.fdopen(handle, "wb") as f:
                f.write(buffer.getvalue())
            _studio.run_labelspread(image.path, os.path.relpath(temporary, os.path.dirname(image.path)),
                                    len(image.segmentation_paths()), quality, soft)
            os.replace(temporary, labels_path)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
        if not soft and os.path.lexists(outputs[2]):
            # An earlier save's memberships would not belong to these strokes.
            os.unlink(outputs[2])
        return [labels_path] + outputs[:2] + ([outputs[2]] if soft else [])
