"""The computations behind the page: the open images with what each image
alone determines, the live labelling after every stroke (each image has its
own solver thread, so a long solve holds up no other image; a newer request
from the same page for the same image supersedes one still waiting), and
Save, which runs labelspread's own code on the saved strokes and puts the
whole set of files in place as one step."""
import errno
import io
import json
import os
import re
import shutil
import stat
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image

import labelspread
from labelspread import _studio

from .folder import (FOLDER_CLASSES, ClassEntry, FolderError, check_size, class_table_text, read_class_table,
                     write_file)

# Images whose prepared state is kept at once; the least recently used goes.
KEPT_IMAGES = 4
# Seconds stop() waits for a solver thread to end (a solve stops between
# iterations; preparing an image cannot be stopped).
SOLVER_WAIT = 10.0
# A save in progress lives in a folder of the result folder named so; its
# COMMIT file, once written, lists the renames that put it in place.
SAVING = ".%s.saving-"
COMMIT = "COMMIT"
# A COMMIT file is small: a few dozen names.
MAX_COMMIT = 64 * 1024
MAX_COMMIT_FILES = 64


class SaveError(Exception):
    """A save that could not be written or put in place, with the reason the
    page is shown and the HTTP status."""

    def __init__(self, message, status=500):
        super().__init__(message)
        self.status = status


def os_reason(e):
    """The system's reason of an OSError, with the status the page gets: 507
    when the disk is full, 403 when writing is not allowed, else 500."""
    status = {errno.ENOSPC: 507, errno.EDQUOT: 507, errno.EACCES: 403, errno.EPERM: 403,
              errno.EROFS: 403}.get(e.errno, 500)
    return (e.strerror or str(e)), status


def plain_name(entry):
    """True for a file name of the result folder a save record may name: no
    folder part, not . or .., no hidden or temporary name, printable."""
    return (isinstance(entry, str) and 0 < len(entry) <= 255 and entry.isprintable() and
            not re.search(r"[/\\\0]", entry) and not entry.startswith(".") and entry not in (".", ".."))


def read_plan(commit, key, table_allowed):
    """The renames a COMMIT file lists, checked as outside input: an object
    {"files": [NAME, ...], "remove": [NAME, ...]} of plain names of the
    image's own result files (KEY_...), and the folder's class table when
    the studio keeps it. Raises FolderError naming the file."""
    def refuse(why):
        raise FolderError("the save record %s is refused: %s" % (commit, why))

    try:
        with open(commit, "rb") as f:
            data = f.read(MAX_COMMIT + 1)
    except OSError as e:
        refuse("it cannot be read (%s)" % (e.strerror or e))
    if len(data) > MAX_COMMIT:
        refuse("it is longer than %d bytes" % MAX_COMMIT)
    try:
        plan = json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError):
        refuse("it is no JSON")
    if not isinstance(plan, dict) or set(plan) != {"files", "remove"} or \
            not all(isinstance(plan[k], list) for k in plan):
        refuse('it is not {"files": [...], "remove": [...]}')
    if len(plan["files"]) + len(plan["remove"]) > MAX_COMMIT_FILES:
        refuse("it names more than %d files" % MAX_COMMIT_FILES)
    for entry in plan["files"] + plan["remove"]:
        if not plain_name(entry):
            refuse("%s is not a plain file name of the result folder" % ascii(entry)[:120])
        if not (entry.startswith(key + "_") or entry == FOLDER_CLASSES and table_allowed):
            refuse("%s is not one of the result files of the image (%s_...)" % (ascii(entry)[:120], key))
    if len(set(plan["files"])) != len(plan["files"]) or set(plan["files"]) & set(plan["remove"]):
        refuse("it names a file twice")
    return plan


def page_choices(**choices):
    """The page's choices of a run's pictures as run_labelspread's options:
    each by its name in the programs' one list of picture options
    (picture_options(), what the completion record writes), values as that
    record writes them (True: "1"). A name that is not in the list is a
    fault of the studio, raised before anything runs."""
    names = {name for name, _ in _studio.picture_options()}
    unknown = sorted(set(choices) - names)
    if unknown:
        raise RuntimeError("the studio asks for %s, which is no picture option of labelspread (%s)"
                           % (", ".join(unknown), ", ".join(sorted(names))))
    return {name: ("1" if value else "0") if isinstance(value, bool) else str(value)
            for name, value in choices.items()}


# Raised by a live solve whose stop check said yes.
STOPPED = getattr(_studio, "Stopped", ())


class Superseded(Exception):
    """A newer request for the same image from the same page took this one's place."""


def fault_point(step):
    """Test hook: with LABELSPREAD_STUDIO_FAULT=STEP the process ends at once
    (as SIGKILL would end it) when a save reaches that step; with
    LABELSPREAD_STUDIO_FAULT=hold:STEP:PATH the save (or for the step
    "solving", a live solve between its iterations) creates PATH.reached
    there and waits until PATH exists."""
    fault = os.environ.get("LABELSPREAD_STUDIO_FAULT", "")
    if fault == step:
        os._exit(70)
    if fault.startswith("hold:%s:" % step):
        path = fault.split(":", 2)[2]
        open(path + ".reached", "w").close()
        while not os.path.exists(path):
            time.sleep(0.05)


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
        # Live requests: at most one waiting per page, and the one being
        # solved; the solver thread starts when the first one arrives.
        self.waiting = {}
        self.running = None
        self.prepare_wanted = False
        # What runs for the image ("live", "save"): its last progress line
        # and when it started, for the page's status line.
        self.progress = {}
        self.wake = threading.Condition()
        self.worker = None
        self.stopped = False

    def png(self):
        if self._png is None:
            buffer = io.BytesIO()
            Image.fromarray(self.image).save(buffer, "PNG", compress_level=1)
            self._png = buffer.getvalue()
        return self._png

    def segmentation_paths(self):
        return self._folder.segmentations(self.name)

    def segmentations(self):
        """The segmentation pictures, read once, as H x W x 3 uint8; each one's
        size is checked from its header before it is decoded."""
        if self._segmentations is None:
            pictures = []
            for path in self.segmentation_paths():
                try:
                    check_size(path, self, "segmentation file")
                except ValueError as e:
                    raise FolderError(str(e))
                seg = _studio.read_image(path, exact=True)
                pictures.append(seg if seg.ndim == 3 else np.repeat(seg[:, :, None], 3, axis=2))
            self._segmentations = pictures
        return self._segmentations

    def prepare(self):
        """What the quality mode's live labelling needs of the image alone."""
        if self._labeller is None and self._live is not None:
            self._labeller = self._live(self.image, self.segmentations())

    def report(self, kind, line=None):
        """Starts (line None: a new run of kind) or advances what kind's
        progress says."""
        if line is None:
            self.progress[kind] = {"line": "", "started": time.monotonic()}
        elif line.strip() and kind in self.progress:
            self.progress[kind]["line"] = line.strip()

    def label(self, markers, quality, refine, stop=None):
        """(soft memberships, labels in increasing marker order; final). The
        quality mode prepares the image once (LiveQuality). A first answer
        (refine false) comes from the coarse level when the image has one, or
        else keeps the colour model's factor of earlier strokes; it is final
        only when it was computed at full size with a factor measured for its
        labels. The refined labelling is computed at full size from the first
        answer, and measures the factor when the labels changed. stop: asked
        between the solver's iterations; true stops the solve (Stopped)."""
        if quality and self._live is not None:
            self.prepare()
            if not refine and self._labeller.has_coarse:
                return self._labeller.label(markers, False, coarse=True, stop=stop), False
            soft = self._labeller.label(markers, refine, stop=stop)
            return soft, self._labeller.factor_measured
        soft, _ = labelspread.spread(self.image, markers, self.segmentations(), quality=quality,
                                     progress=lambda line: self.report("live", line))
        return soft, True


class Engine:
    def __init__(self, folder):
        self.folder = folder
        self._images = {}  # name -> OpenImage, least recently used first
        self._lock = threading.Lock()
        self._save_locks = {}
        self._saves = 0
        self._saves_done = threading.Condition(self._lock)
        self._classes_lock = threading.Lock()
        # What a stopped save left is finished or removed; a record that
        # cannot be trusted is reported and left alone, and the studio starts.
        for name in self._left_over():
            self.recover_quietly(name)

    def _left_over(self):
        """Images whose saves left something in the result folder."""
        try:
            entries = os.listdir(self.folder.result_dir())
        except (OSError, FolderError):
            return []
        keys = {e[1:].rpartition(".saving-")[0] for e in entries if e.startswith(".") and ".saving-" in e}
        keys |= {e.rpartition("_labels.png.tmp")[0] for e in entries if "_labels.png.tmp" in e}
        return [n for n in self.folder.names() if self.folder.result_key(n) in keys]

    def open(self, name):
        with self._lock:
            image = self._images.pop(name, None)
            if image is not None:
                self._images[name] = image
                return image
        image = OpenImage(self.folder, name)
        with self._lock:
            image = self._images.setdefault(name, image)
            for old in [n for n in self._images if n != name][:max(0, len(self._images) - KEPT_IMAGES)]:
                self._retire(self._images.pop(old))
        return image

    @staticmethod
    def _retire(image):
        with image.wake:
            image.stopped = True
            for request in image.waiting.values():
                request["error"] = Superseded()
                request["done"].set()
            image.waiting.clear()
            image.wake.notify_all()

    def stop(self, wait_for_saves=60.0):
        """Ends the solver threads; waits at most wait_for_saves seconds for
        saves in progress. Returns True when none is left running."""
        with self._lock:
            images = list(self._images.values())
        for image in images:
            self._retire(image)
        # A solve stops at its next stop check; the threads end before the
        # interpreter does (one still asking for the GIL then would abort it).
        for image in images:
            if image.worker is not None:
                image.worker.join(SOLVER_WAIT)
        with self._lock:
            end = time.monotonic() + wait_for_saves
            while self._saves and time.monotonic() < end:
                self._saves_done.wait(end - time.monotonic())
            return self._saves == 0

    # ---- live labelling ----

    def solve(self, name, page, markers, quality, refine=False, timeout=600.0):
        """Waits for the labelling of markers: (soft, seconds, final). Raises
        Superseded when a newer request from the same page for the same image
        arrives before this one is answered: a waiting one is answered at
        once, a running one as soon as its solver stops between iterations."""
        request = {"markers": markers, "quality": quality, "refine": refine, "done": threading.Event(),
                   "result": None, "error": None, "arrived": time.monotonic(), "page": page, "stale": False}
        # An image retired between open() and here (the least recently used
        # of too many) has no solver thread left to answer: it is opened
        # afresh. One still retired then belongs to a stopped engine.
        for _ in range(2):
            image = self.open(name)
            with image.wake:
                if image.stopped:
                    continue
                old = image.waiting.pop(page, None)
                if old is not None:
                    old["error"] = Superseded()
                    old["done"].set()
                if image.running is not None and image.running["page"] == page:
                    image.running["stale"] = True
                image.waiting[page] = request
                self._start_worker(image)
                break
        else:
            raise Superseded()
        if not request["done"].wait(timeout):
            raise TimeoutError("the labelling took longer than %d s" % timeout)
        if request["error"] is not None:
            raise request["error"]
        return request["result"]

    def prepare(self, name):
        """Prepares the image's live labelling on its solver thread, before
        the first stroke asks for it (a request that comes meanwhile waits
        for it, as it would need it anyway)."""
        image = self.open(name)
        with image.wake:
            image.prepare_wanted = True
            self._start_worker(image)

    def _start_worker(self, image):
        """Starts the image's solver thread if needed and wakes it; called
        holding image.wake."""
        if image.worker is None:
            image.worker = threading.Thread(target=self._run, args=(image,), daemon=True,
                                            name="labelspread-solver " + image.name)
            image.worker.start()
        image.wake.notify_all()

    @staticmethod
    def _run(image):
        while True:
            with image.wake:
                while not image.waiting and not image.stopped and not image.prepare_wanted:
                    image.wake.wait()
                if image.stopped:
                    return
                request = None
                if image.waiting:
                    page = min(image.waiting, key=lambda p: image.waiting[p]["arrived"])
                    request = image.waiting.pop(page)
                    image.running = request
                image.prepare_wanted = False
            if request is None:
                try:
                    with image.lock:
                        image.prepare()
                except Exception:  # reported when a stroke asks for the labelling
                    pass
                continue
            image.report("live")

            def stale():
                fault_point("solving")
                return request["stale"] or image.stopped

            try:
                start = time.perf_counter()
                with image.lock:
                    soft, final = image.label(request["markers"], request["quality"], request["refine"], stop=stale)
                request["result"] = (soft, time.perf_counter() - start, final)
            except STOPPED:
                request["error"] = Superseded()
            except Exception as e:  # reported to the page, the server goes on
                request["error"] = e
            with image.wake:
                image.running = None
            image.progress.pop("live", None)
            request["done"].set()

    def progress(self, name):
        """What runs for an open image: {kind: {"line", "seconds"}}, kind
        "live" (a labelling) or "save"."""
        with self._lock:
            image = self._images.get(name)
        if image is None:
            return {}
        now = time.monotonic()
        return {kind: {"line": p["line"], "seconds": round(now - p["started"], 1)}
                for kind, p in list(image.progress.items())}

    # ---- save ----

    def _save_lock(self, name):
        with self._lock:
            return self._save_locks.setdefault(name, threading.Lock())

    def recover(self, name):
        """Finishes or removes what a stopped save of the image left: a save
        with its COMMIT file is put in place, one without is removed, and so
        are the temporary files of older versions. Raises FolderError for a
        COMMIT file that cannot be trusted (its save folder is kept) and
        OSError when a rename fails again (the save folder is kept for the
        next try)."""
        lock = self._save_lock(name)
        if lock.acquire(blocking=False):  # a running save recovers first itself
            try:
                self._recover(name)
            finally:
                lock.release()

    def recover_quietly(self, name):
        """recover(), with a failure reported on standard error and returned
        as text (None when all went well): opening the image goes on."""
        try:
            self.recover(name)
        except (OSError, FolderError) as e:
            message = str(e) if isinstance(e, FolderError) else "the last save could not be finished (%s)" % (
                e.strerror or e)
            print("labelspread-studio: %s: %s" % (name, message), file=sys.stderr, flush=True)
            return message
        return None

    def _recover(self, name):
        try:
            result_dir = self.folder.result_dir()
        except FolderError:
            return
        if not os.path.isdir(result_dir):
            return
        key = self.folder.result_key(name)
        refused = None
        for entry in os.listdir(result_dir):
            path = os.path.join(result_dir, entry)
            if entry.startswith(SAVING % key) and os.path.isdir(path) and not os.path.islink(path):
                commit = os.path.join(path, COMMIT)
                if os.path.lexists(commit):
                    try:
                        plan = read_plan(commit, key, not self.folder.given_classes)
                    except FolderError as e:
                        refused = refused or e
                        continue
                    self._apply(path, plan)
                shutil.rmtree(path, ignore_errors=True)
            elif entry.startswith(key + "_labels.png.tmp") and os.path.isfile(path):
                os.unlink(path)
        if refused is not None:
            raise refused

    def _apply(self, stage, plan):
        """Renames the staged files into the result folder (a file already
        moved is skipped) and removes the files the new set has not. Only
        plain files of the save folder are moved; the folder's class table
        is replaced only by one that keeps every class it holds."""
        result_dir = os.path.dirname(stage)
        for n, entry in enumerate(plan["files"]):
            source = os.path.join(stage, entry)
            try:
                mode = os.lstat(source).st_mode
            except FileNotFoundError:
                mode = None
            if mode is not None:
                if not stat.S_ISREG(mode):
                    raise FolderError("the save folder %s holds %s, which is no plain file" % (stage, entry))
                if entry == FOLDER_CLASSES and not self._keeps_classes(source, os.path.join(result_dir, entry)):
                    os.unlink(source)
                else:
                    os.replace(source, os.path.join(result_dir, entry))
            if n == 0:
                fault_point("renaming")
        for entry in plan["remove"]:
            target = os.path.join(result_dir, entry)
            if os.path.lexists(target):
                os.unlink(target)
        os.unlink(os.path.join(stage, COMMIT))

    @staticmethod
    def _keeps_classes(staged, current):
        """True when the staged class table holds every class of the
        current one (a save finished late must not take back classes that
        other saves added meanwhile)."""
        try:
            now = read_class_table(current) if os.path.isfile(current) else []
            return set(now) <= set(read_class_table(staged))
        except FolderError:
            return False

    def save(self, name, markers, colours, names, order, quality, soft):
        """Writes the strokes as NAME_labels.png (label colours, transparent
        elsewhere) and the labels as NAME_classes.txt, and runs labelspread on
        them with the folder's class table: NAME_dense_index.png, NAME_dense.png
        and with soft NAME_dense_soft.npy. All of it is computed and written in
        a folder of its own inside the result folder first; a COMMIT file then
        lists the renames that put the set in place, so a save stopped at any
        point leaves the set of the last save, or this one's once the next
        start or save of the image finishes the renames. Saves of one image run
        one at a time. Returns the paths written."""
        image = self.open(name)
        self.hold_save()
        try:
            with self._save_lock(name):
                image.report("save")
                try:
                    return self._save(image, name, markers, colours, names, order, quality, soft)
                finally:
                    image.progress.pop("save", None)
        finally:
            self.release_save()

    def hold_save(self):
        """Counts a save as running: stop() waits for it until release_save()."""
        with self._lock:
            self._saves += 1

    def release_save(self):
        with self._lock:
            self._saves -= 1
            self._saves_done.notify_all()

    def _save(self, image, name, markers, colours, names, order, quality, soft):
        result_dir = self.folder.result_dir(create=True)
        try:
            self._recover(name)
        except FolderError as e:
            # A record that cannot be trusted is left alone; this save has
            # a folder of its own.
            print("labelspread-studio: %s: %s" % (name, e), file=sys.stderr, flush=True)
        except OSError as e:
            reason, status = os_reason(e)
            raise SaveError("the last save of %s could not be finished (%s), so this one is not made" % (
                name, reason), status)
        # labelspread names what it writes by the image's stem; the set is
        # put in place under the image's result key.
        key = self.folder.result_key(name)
        stem = os.path.splitext(name)[0]
        stage = tempfile.mkdtemp(prefix=SAVING % key, dir=result_dir)
        committed = applied = False
        table_lock = None
        try:
            table_path, entries, table_text, table_lock = self._folder_table(colours, names)
            if table_text is not None:
                # The folder's table with this save's new classes goes into
                # place with the save's files, not before.
                table_path = os.path.join(stage, FOLDER_CLASSES)
                with open(table_path, "x") as f:
                    f.write(table_text)
            picture = np.zeros(markers.shape + (4,), np.uint8)
            for value, colour in colours.items():
                where = markers == value
                picture[where, :3] = colour
                picture[where, 3] = 255
            buffer = io.BytesIO()
            Image.fromarray(picture, "RGBA").save(buffer, "PNG")
            with open(os.path.join(stage, stem + "_labels.png"), "xb") as f:
                f.write(buffer.getvalue())
            by_colour = {e.colour: e for e in entries}
            own = [ClassEntry(by_colour[colours[v]].index, names[v], colours[v]) for v in order]
            with open(os.path.join(stage, stem + "_classes.txt"), "x") as f:
                f.write(class_table_text(own))
            fault_point("strokes-written")
            _studio.run_labelspread(image.path, os.path.join(stage, stem + "_labels.png"),
                                    len(image.segmentation_paths()), output_dir=stage,
                                    options=page_choices(quality=quality, soft=soft, classes=table_path),
                                    progress=lambda line: self._saving(image, line))
            fault_point("computed")
            files = []
            for entry in sorted(os.listdir(stage)):
                if entry == FOLDER_CLASSES:
                    continue
                # labelspread names its files by the same rule; the strokes
                # and the image's table were written under the stem.
                target = entry if entry.startswith(key + "_") else key + entry[len(stem):]
                if target != entry:
                    os.rename(os.path.join(stage, entry), os.path.join(stage, target))
                files.append(target)
            # The strokes last: a reader that sees them sees their results.
            files.remove(key + "_labels.png")
            files.append(key + "_labels.png")
            for entry in files:
                self.folder.result_file(name, entry[len(key):])  # refuses a link leading out
            if table_text is not None:
                files.insert(0, FOLDER_CLASSES)
            remove = [] if soft else [key + "_dense_soft.npy"]
            plan = {"files": files, "remove": remove}
            write_file(os.path.join(stage, COMMIT), json.dumps(plan).encode())
            committed = True
            fault_point("committed")
            try:
                self._apply(stage, plan)
            except OSError as e:
                reason, status = os_reason(e)
                raise SaveError("the saved files could not all be put in place (%s); the save is finished when the "
                                "image is next opened or saved" % reason, status)
            applied = True
        except OSError as e:
            reason, status = os_reason(e)
            raise SaveError("the save could not be written in %s (%s); the files of the last save are kept" % (
                result_dir, reason), status)
        finally:
            if table_lock is not None:
                table_lock.release()
            # A committed save whose renames failed stays for the next try.
            if applied or not committed:
                shutil.rmtree(stage, ignore_errors=True)
        return [os.path.join(result_dir, entry) for entry in files]

    @staticmethod
    def _saving(image, line):
        """A progress line of a save's labelspread run (which holds the
        module's lock meanwhile)."""
        image.report("save", line)
        fault_point("running")

    def _folder_table(self, colours, names):
        """The folder's class table with every saved label in it: a label of a
        new colour is added with the next free index (the table given with
        --classes is only read). Returns (path, entries, text, lock): text is
        the new table when classes were added (None else), which the save
        puts in place with its files; it then holds lock (the saves that
        add classes run one at a time) until it releases it."""
        self._classes_lock.acquire()
        try:
            path = self.folder.folder_classes_path()
            entries = read_class_table(path) if os.path.isfile(path) else []
            known = {e.colour for e in entries}
            missing = [v for v in sorted(colours) if colours[v] not in known]
            if missing and self.folder.given_classes:
                raise ValueError("the class table %s has no class of colour %s (label %s)" % (
                    path, list(colours[missing[0]]), names[missing[0]]))
            used_names = {e.name for e in entries}
            free = (i for i in range(256) if i not in {e.index for e in entries})
            added = []
            for v in missing:
                index = next(free, None)
                if index is None:
                    raise ValueError("the class table %s holds 256 classes already" % path)
                name = names[v]
                while name in used_names:
                    name += "_%d" % index
                used_names.add(name)
                added.append(ClassEntry(index, name, colours[v]))
        except BaseException:
            self._classes_lock.release()
            raise
        if not added:
            self._classes_lock.release()
            return path, entries, None, None
        entries = sorted(entries + added, key=lambda e: e.index)
        return path, entries, class_table_text(entries), self._classes_lock
