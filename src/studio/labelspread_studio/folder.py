"""The folder the studio was given: which images it lists, where each one's
files are, and the rule that nothing outside the folder is read or written
(no '..', no absolute names, no symbolic link leading out)."""
import collections
import os
import re
import secrets

import numpy as np
from PIL import Image

IMAGE_ENDINGS = (".ppm", ".pgm", ".png", ".jpg", ".jpeg")
# The formats (as PIL names them) the programs read, whatever the ending says.
READ_FORMATS = ("PPM", "PNG", "JPEG")
# The programs' output folder of an image: its folder followed by this name.
RESULT_FOLDER = "KestrumResults"
# Largest image the studio opens (pixels); a larger one is listed as such.
MAX_PIXELS = 4096 * 4096
# Most segmentation files NAME_seg0 ... that the default mode reads.
MAX_SEGMENTATIONS = 16


# Sizes are checked here, against the image's, before anything is decoded:
# PIL's own guard would refuse to say the size of a large picture.
Image.MAX_IMAGE_PIXELS = None

# The folder's class table, kept by Save: every image of the folder gets the
# same index for a label of the same colour.
FOLDER_CLASSES = "classes.txt"
# A class table holds at most 256 classes; a longer file is no class table
# (the programs' reader refuses it).
MAX_CLASS_TABLE = 1024 * 1024

ClassEntry = collections.namedtuple("ClassEntry", "index name colour")

# A label name: one word of printable characters, not starting with #.
LABEL_NAME = re.compile(r"[^\s#][^\s]{0,63}")


def is_label_name(name):
    """True for a label name a class table can hold: one word of at most 64
    printable characters (no control or escape bytes), not starting with #."""
    return isinstance(name, str) and bool(LABEL_NAME.fullmatch(name)) and name.isprintable()


class FolderError(Exception):
    """A request that would leave the folder, or a file that cannot be used."""


def check_size(path, image, what):
    """Refuses a companion file whose header gives another size than the
    image's, before it is decoded."""
    try:
        with Image.open(path) as im:
            size = im.size
    except Exception as e:  # any file PIL cannot parse
        raise ValueError("%s %s are not a readable picture (%s)" % (what, os.path.basename(path),
                                                                   str(e).splitlines()[0][:200]))
    if size != (image.width, image.height):
        raise ValueError("%s %s are %d x %d, the image %d x %d" % (
            what, os.path.basename(path), size[0], size[1], image.width, image.height))


def read_class_table(path):
    """The entries of a class table file in its line order, read by the
    programs' own reader (labelspread --classes: INDEX NAME R G B or INDEX
    NAME #RRGGBB; blank lines and lines starting with # skipped; [] for a
    file without a class). Raises FolderError naming the file (and line),
    also for a name the page cannot show (is_label_name)."""
    from labelspread import _studio

    try:
        rows = _studio.read_class_table(path)
    except ValueError as e:
        raise FolderError(str(e))
    entries = []
    for index, name, colour, row in rows:
        try:
            name = name.decode("utf-8")
        except UnicodeDecodeError:
            name = None
        if not is_label_name(name):
            raise FolderError("class table %s, %s: the name %s is not printable text of at most 64 characters" % (
                path, row, ascii(name[:80]) if name is not None else "given"))
        entries.append(ClassEntry(index, name, tuple(colour)))
    return entries


def class_table_text(entries):
    return "".join("%d %s %d %d %d\n" % ((e.index, e.name) + tuple(e.colour)) for e in entries)


def write_file(path, data):
    """Writes data to a new temporary file beside path (mode as the umask
    gives) and renames it into place."""
    folder, base = os.path.split(path)
    for attempt in range(100):
        temporary = os.path.join(folder, ".%s.%s.tmp" % (base, secrets.token_hex(6)))
        try:
            f = open(temporary, "xb")
            break
        except FileExistsError:
            continue
    try:
        with f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


# Names of the files beside an image NAME.ext that the programs read or
# write: its segmentation files, strokes, results and truth.
COMPANION = re.compile(r"(.+)_(seg[0-9]+|labels|dense|dense_index|dense_soft|initialLabels|truth|classes)")
# A picture of at most this many colours is a labelling or a strokes
# picture, not a photograph (when it has at least LABELLING_PIXELS pixels,
# so that a tiny picture is not judged by its few colours).
LABELLING_COLOURS = 64
LABELLING_PIXELS = 4096
# A PNG of fewer bytes a pixel than this is flat colour (a labelling, a
# strokes picture); a photograph takes more. Only such files are decoded to
# be judged by their colours.
FLAT_PNG_BYTES = 0.1


def labelling_picture(path):
    """True for a picture that holds labels rather than a photograph: a
    strokes picture (mostly white or transparent, at most 255 other
    colours) or a labelling (2 to LABELLING_COLOURS colours). JPEG files
    are photographs; a PNG is decoded only when it compresses as flat
    colour does."""
    try:
        with Image.open(path) as im:
            if im.format not in ("PNG", "PPM"):
                return False
            w, h = im.size
            if not 0 < w * h <= MAX_PIXELS:
                return False
            if im.format == "PNG" and os.path.getsize(path) > FLAT_PNG_BYTES * w * h:
                return False
            rgba = np.asarray(im.convert("RGBA")).reshape(-1, 4)
    except Exception:  # unreadable files are listed as such by probe()
        return False
    def judged(rgba):
        empty = (rgba[:, 3] == 0) | (rgba[:, :3] == 255).all(axis=1)
        packed = (rgba[:, 0].astype(np.uint32) << 16) | (rgba[:, 1].astype(np.uint32) << 8) | rgba[:, 2]
        if empty.mean() >= 0.5:
            return np.unique(packed[~empty]).size <= 255
        # One colour alone is a plain picture, not a labelling.
        return w * h >= LABELLING_PIXELS and 2 <= np.unique(packed).size <= LABELLING_COLOURS

    # Every 17th pixel first: a photograph is told from it alone.
    return judged(rgba[::17]) and judged(rgba)


# Most frames of a video the studio opens.
MAX_FRAMES = 100000


def video_frames(root, pattern):
    """The video of frame files root/pattern (one printf integer conversion
    in the file name, as the programs' --frames takes it): frames from 0, or
    from 1 when there is no frame 0, up to the first one missing. Returns
    {"pattern", "first", "frames": [file name, ...]}; FolderError when the
    pattern is refused or no frame is found."""
    from labelspread import _studio

    if not os.path.isdir(root):
        raise FolderError("no such folder: " + root)
    try:
        name = lambda k: _studio.frame_path(pattern, k)  # noqa: E731
        name(0)
    except ValueError as e:
        raise FolderError(str(e))
    first = 0 if os.path.isfile(os.path.join(root, name(0))) else 1
    frames = []
    while len(frames) < MAX_FRAMES:
        frame = name(first + len(frames))
        if "/" in frame or not os.path.isfile(os.path.join(root, frame)) or \
                not _inside(os.path.join(root, frame), root):
            break
        frames.append(frame)
    if not frames:
        raise FolderError("no frame of the video %s found in %s (its first frame is 0 or 1)" % (pattern, root))
    return {"pattern": pattern, "first": first, "frames": frames}


def _inside(path, root):
    real = os.path.realpath(path)
    return real == root or real.startswith(root + os.sep)


def _stem_ending(name):
    stem, ending = os.path.splitext(name)
    return stem, ending.lower()


class Folder:
    def __init__(self, path, classes=None):
        self.given_classes = None
        if classes is not None:
            self.given_classes = os.path.abspath(classes)
            read_class_table(self.given_classes)
        path = os.path.abspath(path)
        # A video: its frames by the programs' pattern rule, in frame order.
        self.video = None
        if os.path.isdir(path):
            self.root, self.only = os.path.realpath(path), None
        elif os.path.isfile(path):
            self.root, self.only = os.path.realpath(os.path.dirname(path)), os.path.basename(path)
        elif "%" in os.path.basename(path):
            self.root, self.only = os.path.realpath(os.path.dirname(path)), None
            self.video = video_frames(self.root, os.path.basename(path))
        else:
            raise FolderError("no such image or folder: " + path)
        self._probes = {}
        self._labellings = {}
        self._listing = None

    def _file(self, name):
        """The path of a plain file name in the folder that resolves inside it,
        else None."""
        if not name or name in (".", "..") or "/" in name or "\0" in name or os.sep in name:
            return None
        path = os.path.join(self.root, name)
        if not os.path.isfile(path) or not _inside(path, self.root):
            return None
        return path

    def _images(self):
        """Every image of the folder in name order (companions excluded),
        also when the studio was given one image of it; the listing is kept
        while the folder is unchanged."""
        try:
            st = os.stat(self.root)
            stamp = (st.st_mtime_ns, st.st_ino, st.st_size)
            if self._listing is not None and self._listing[0] == stamp:
                return list(self._listing[1])
            entries = sorted(os.listdir(self.root))
        except OSError:
            return []
        images = [n for n in entries if _stem_ending(n)[1] in IMAGE_ENDINGS and self._file(n)]
        stems = {_stem_ending(n)[0] for n in images}

        def companion(name):
            match = COMPANION.fullmatch(_stem_ending(name)[0])
            return bool(match) and match.group(1) in stems

        listed = [n for n in images if not companion(n) and not self._labelling_picture(n)]
        self._listing = (stamp, listed)
        return list(listed)

    def _labelling_picture(self, name):
        """labelling_picture() of a file of the folder, kept while the file
        is unchanged."""
        path = os.path.join(self.root, name)
        try:
            st = os.stat(path)
        except OSError:
            return False
        key = (st.st_mtime_ns, st.st_size)
        known = self._labellings.get(name)
        if known is None or known[0] != key:
            known = self._labellings[name] = (key, labelling_picture(path))
        return known[1]

    def names(self):
        """Images of the folder in name order. Not images: the segmentation
        files, strokes, results and truth of a listed image (by name), and
        pictures of labels (by content: strokes pictures, labellings)."""
        if self.only is not None:
            return [self.only] if self._file(self.only) else []
        if self.video is not None:
            return list(self.video["frames"])
        return self._images()

    def result_key(self, name):
        """The start of the names of an image's result files: its name
        without the ending (scene.png: scene), as labelspread names them;
        the whole name (scene.png) when another image of the folder has the
        same stem (scene.ppm) or is named like this one's stem (scene.png
        beside scene.png.jpg), so two images never share result files."""
        stem = os.path.splitext(name)[0]
        for other in self._images():
            if other != name and (os.path.splitext(other)[0] == stem or other == stem):
                return name
        return stem

    def image_path(self, name):
        if name not in self.names():
            raise FolderError("no image " + repr(name) + " in the folder")
        return self._file(name)

    def probe(self, name):
        """(width, height, problem) from the file's header alone; problem is
        None for an image that can be opened."""
        path = self.image_path(name)
        st = os.stat(path)
        key = (st.st_mtime_ns, st.st_size)
        known = self._probes.get(name)
        if known is None or known[0] != key:
            try:
                with Image.open(path) as im:
                    w, h = im.size
                    kind = im.format
                problem = None
                if kind not in READ_FORMATS:
                    problem = "a %s image under the name %s; the programs read PNG, JPEG, PPM and PGM" % (
                        kind, name)
                elif w * h > MAX_PIXELS:
                    problem = "%d x %d is larger than the %d pixels the studio opens" % (w, h, MAX_PIXELS)
            except Exception as e:  # any file PIL cannot parse is listed as unreadable
                w = h = 0
                problem = "not a readable image (" + str(e).splitlines()[0][:200] + ")"
            self._probes[name] = (key, (w, h, problem))
        return self._probes[name][1]

    def result_dir(self, create=False):
        """The image folder's result folder; refused when it is not a folder
        inside the given one (a symbolic link leading out)."""
        path = os.path.join(self.root, RESULT_FOLDER)
        if os.path.lexists(path):
            if not os.path.isdir(path) or not _inside(path, self.root):
                raise FolderError(RESULT_FOLDER + " is not a folder inside " + self.root)
        elif create:
            os.mkdir(path)
        return path

    def result_file(self, name, suffix):
        """Path of the result NAME + suffix of image name (which need not exist
        yet); refused when an existing one leads out of the folder."""
        path = os.path.join(self.result_dir(), self.result_key(name) + suffix)
        if os.path.lexists(path) and not _inside(path, self.root):
            raise FolderError(os.path.basename(path) + " leads out of the folder")
        return path

    def saved_strokes(self, name):
        """Path of the image's saved strokes when they exist, else None."""
        try:
            path = self.result_file(name, "_labels.png")
        except FolderError:
            return None
        return path if os.path.isfile(path) else None

    def segmentations(self, name):
        """Paths of the image's segmentation files NAME_seg0, NAME_seg1, ... that
        exist one after another (the ending of the image, or .png for a JPEG
        image, as labelspread looks for them)."""
        path = self.image_path(name)
        stem, ending = os.path.splitext(name)
        with open(path, "rb") as f:
            if f.read(1) == b"\xff":
                ending = ".png"
        found = []
        while len(found) < MAX_SEGMENTATIONS:
            seg = self._file("%s_seg%d%s" % (stem, len(found), ending))
            if seg is None:
                break
            found.append(seg)
        return found

    def folder_classes_path(self):
        """The folder's class table: the one given, else the result folder's."""
        return self.given_classes or os.path.join(self.result_dir(), FOLDER_CLASSES)

    def folder_classes(self):
        path = self.folder_classes_path()
        return read_class_table(path) if os.path.isfile(path) else []

    def own_classes(self, name):
        """The image's own saved table (its labels in the page's order), or
        [] when it has none."""
        try:
            own = self.result_file(name, "_classes.txt")
        except FolderError:
            return []
        if os.path.isfile(own):
            try:
                return read_class_table(own)
            except FolderError:
                pass
        return []

    def classes_of(self, name):
        """The class table of an image: its own, else the folder's."""
        own = self.own_classes(name)
        if own:
            return own
        try:
            return self.folder_classes()
        except FolderError:
            return []

    class_table_text = staticmethod(class_table_text)
