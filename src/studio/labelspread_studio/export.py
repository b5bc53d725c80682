"""labelspread-export: the index pictures of labelspread runs as one
COCO-style JSON file for annotation and training tools, and back.

    labelspread-export [--classes FILE] OUT.json INDEX.png...
    labelspread-export --to-index FOLDER IN.json

The first form reads index pictures (NAME_dense_index.png, written by
labelspread --index) and writes OUT.json: "images" (one per picture),
"categories" (from the class table, else one per label colour met) and
"annotations" (one per category and image: the mask as uncompressed
run-length encoding, its area and box). The second writes the index picture
of every image of IN.json into FOLDER. Runs from the source tree too:
python3 src/studio/labelspread_studio/export.py ... (needs numpy and PIL).
The format: docs/export.md.
"""
import argparse
import json
import os
import sys

import numpy as np
from PIL import Image

INDEX_SUFFIX = "_dense_index.png"
IMAGE_ENDINGS = (".jpg", ".jpeg", ".png", ".ppm", ".pgm", ".JPG", ".JPEG", ".PNG", ".PPM")


class ExportError(Exception):
    pass


def read_class_table(path):
    """The class table as labelspread --classes reads it (INDEX NAME R G B or
    INDEX NAME #RRGGBB per line, # comments), by the programs' own reader in
    the Python module; a list of (index, name, colour). The export without
    --classes needs no module."""
    try:
        from labelspread import _studio
    except ImportError:
        raise ExportError("--classes %s: reading a class table needs the labelspread Python module "
                          "(pip install . in the source tree, or PYTHONPATH set to the build's python folder)"
                          % path)
    try:
        rows = _studio.read_class_table(path)
    except ValueError as e:
        raise ExportError(str(e))
    if not rows:
        raise ExportError("class table %s holds no class" % path)
    return [(index, name.decode("utf-8", "replace"), list(colour)) for index, name, colour, _ in rows]


def read_index_picture(path):
    """The label numbers of an index picture and its palette (a list of
    (r, g, b), one per palette entry)."""
    try:
        picture = Image.open(path)
        picture.load()
    except (OSError, ValueError) as e:
        raise ExportError("%s: cannot be read as an image (%s)" % (path, e))
    if picture.mode != "P":
        raise ExportError("%s is no index picture (a palette PNG as labelspread --index writes): its mode is %s"
                          % (path, picture.mode))
    flat = picture.getpalette() or []
    palette = [tuple(flat[i:i + 3]) for i in range(0, len(flat) - 2, 3)]
    return np.asarray(picture, dtype=np.uint8), palette


def image_name(path):
    """The name of the image an index picture labels: NAME with the ending
    of NAME.* in the folder above KestrumResults (or beside the picture)
    where one exists, else NAME.png."""
    base = os.path.basename(path)
    stem = base[:-len(INDEX_SUFFIX)] if base.endswith(INDEX_SUFFIX) else os.path.splitext(base)[0]
    here = os.path.dirname(os.path.abspath(path))
    for folder in (os.path.dirname(here), here):
        for ending in IMAGE_ENDINGS:
            if os.path.isfile(os.path.join(folder, stem + ending)):
                return stem + ending
    return stem + ".png"


def rle_encode(mask):
    """Uncompressed run-length encoding of a boolean H x W mask: the lengths
    of alternating runs of 0 and 1 in column-major order, starting with 0."""
    flat = np.asarray(mask, dtype=np.uint8).flatten(order="F")
    changes = np.flatnonzero(np.diff(flat)) + 1
    bounds = np.concatenate([[0], changes, [flat.size]])
    counts = np.diff(bounds).tolist()
    if flat.size and flat[0] == 1:
        counts = [0] + counts
    return {"size": [int(mask.shape[0]), int(mask.shape[1])], "counts": counts}


def rle_decode(rle):
    h, w = rle["size"]
    counts = rle["counts"]
    if not isinstance(counts, list):
        raise ExportError("a compressed (string) run-length mask is not read here; give uncompressed counts")
    if sum(counts) != h * w or any(c < 0 for c in counts):
        raise ExportError("a run-length mask's counts do not add up to its size %d x %d" % (h, w))
    values = np.zeros(len(counts), dtype=np.uint8)
    values[1::2] = 1
    return np.repeat(values, counts).reshape((w, h)).T.astype(bool)


def to_coco(pictures, classes=None):
    """The COCO-style dictionary of the index pictures (paths)."""
    categories = []
    by_index = {}    # with classes: index value -> category
    by_colour = {}   # without: label colour -> category
    if classes:
        for index, name, colour in classes:
            category = {"id": index, "name": name, "color": colour, "index": index}
            categories.append(category)
            by_index[index] = category
    images, annotations = [], []
    for number, path in enumerate(pictures, 1):
        indices, palette = read_index_picture(path)
        h, w = indices.shape
        images.append({"id": number, "file_name": image_name(path), "height": int(h), "width": int(w)})
        for value in np.unique(indices).tolist():
            if classes:
                category = by_index.get(value)
                if category is None:
                    raise ExportError("%s holds label %d, which is no class of the table" % (path, value))
            else:
                if value >= len(palette):
                    raise ExportError("%s holds label %d beyond its palette" % (path, value))
                colour = palette[value]
                category = by_colour.get(colour)
                if category is None:
                    k = len(categories) + 1
                    category = {"id": k, "name": "label %d" % k, "color": list(colour), "index": k - 1}
                    categories.append(category)
                    by_colour[colour] = category
            mask = indices == value
            ys, xs = np.nonzero(mask)
            x0, y0 = int(xs.min()), int(ys.min())
            annotations.append({
                "id": len(annotations) + 1, "image_id": number, "category_id": category["id"],
                "segmentation": rle_encode(mask), "area": int(mask.sum()),
                "bbox": [x0, y0, int(xs.max()) - x0 + 1, int(ys.max()) - y0 + 1], "iscrowd": 0})
    return {"info": {"description": "labelspread labellings"}, "images": images, "categories": categories,
            "annotations": annotations}


def to_index_pictures(coco, folder):
    """Writes the index picture of every image of the COCO dictionary into
    folder as NAME_dense_index.png; returns their paths."""
    try:
        categories = {c["id"]: c for c in coco["categories"]}
        images = coco["images"]
        annotations = coco["annotations"]
    except (KeyError, TypeError):
        raise ExportError("not a COCO-style file: it needs images, categories and annotations")
    indexOf = {cid: int(c.get("index", cid)) for cid, c in categories.items()}
    if any(not 0 <= v <= 255 for v in indexOf.values()):
        raise ExportError("a category's index is outside 0 to 255, which an index picture cannot hold")
    palette = [0] * 768
    for cid, c in categories.items():
        palette[3 * indexOf[cid]:3 * indexOf[cid] + 3] = [int(v) for v in c.get("color", [0, 0, 0])]
    os.makedirs(folder, exist_ok=True)
    written = []
    for image in images:
        h, w = int(image["height"]), int(image["width"])
        indices = np.zeros((h, w), dtype=np.uint8)
        for a in annotations:
            if a["image_id"] != image["id"]:
                continue
            if a["category_id"] not in indexOf:
                raise ExportError("annotation %s names category %s, which is not in the file"
                                  % (a.get("id"), a["category_id"]))
            mask = rle_decode(a["segmentation"])
            if mask.shape != (h, w):
                raise ExportError("annotation %s: its mask is %d x %d, its image %d x %d"
                                  % (a.get("id"), mask.shape[1], mask.shape[0], w, h))
            indices[mask] = indexOf[a["category_id"]]
        picture = Image.fromarray(indices, mode="P")
        picture.putpalette(palette)
        stem = os.path.splitext(os.path.basename(image["file_name"]))[0]
        path = os.path.join(folder, stem + INDEX_SUFFIX)
        partial = path + ".partial"
        picture.save(partial, format="PNG")
        os.replace(partial, path)
        written.append(path)
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="labelspread-export",
        description="labelspread's index pictures (labelspread --index) as one COCO-style JSON file with a "
                    "run-length mask per class and image, or (--to-index) back into index pictures.",
        epilog="Examples: labelspread-export --classes classes.txt coco.json results/*_dense_index.png; "
               "labelspread-export --to-index back coco.json")
    parser.add_argument("--classes", metavar="FILE", help="the class table of the runs (labelspread --classes): "
                        "categories and their ids from it; without, one category per label colour")
    parser.add_argument("--to-index", metavar="FOLDER", help="write the index pictures of IN.json into FOLDER")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="OUT.json INDEX.png..., or with --to-index IN.json")
    args = parser.parse_args(argv)
    try:
        if args.to_index is not None:
            if len(args.paths) != 1 or args.classes:
                parser.error("--to-index FOLDER takes one JSON file and no --classes")
            try:
                with open(args.paths[0], encoding="utf-8") as f:
                    coco = json.load(f)
            except OSError as e:
                raise ExportError("%s: %s" % (args.paths[0], e.strerror))
            except ValueError as e:
                raise ExportError("%s is no JSON file: %s" % (args.paths[0], e))
            try:
                written = to_index_pictures(coco, args.to_index)
            except (KeyError, TypeError, ValueError) as e:
                raise ExportError("%s: not a COCO-style file as written here (%s: %s)"
                                  % (args.paths[0], type(e).__name__, e))
            print("index pictures: %d written to %s" % (len(written), args.to_index))
            return 0
        if len(args.paths) < 2:
            parser.error("give OUT.json and at least one index picture")
        out, pictures = args.paths[0], args.paths[1:]
        if not out.endswith(".json"):
            parser.error("the first path is the JSON file to write (ending in .json), got %s" % out)
        coco = to_coco(pictures, read_class_table(args.classes) if args.classes else None)
        partial = out + ".partial"
        with open(partial, "w", encoding="utf-8") as f:
            json.dump(coco, f, separators=(",", ":"))
        os.replace(partial, out)
        print("%s: %d images, %d categories, %d annotations" % (out, len(coco["images"]), len(coco["categories"]),
                                                               len(coco["annotations"])))
        return 0
    except ExportError as e:
        print("labelspread-export: error: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:
        print("labelspread-export: error: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
