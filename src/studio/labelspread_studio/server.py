"""The web application: the page, the folder's images and the labelling
requests. Every API request needs the token in the X-Studio-Token header
(the page reads it from the link's fragment, which no browser sends to a
server, so nothing rides along with another page's request) and a Host
header naming this server; a request whose Origin or Sec-Fetch-Site names
another origin is refused; nothing outside the folder is served."""
import hmac
import json
import os
import secrets
import struct
from urllib.parse import urlsplit

import numpy as np
from PIL import Image
from flask import Flask, Response, abort, jsonify, request, send_from_directory
import labelspread
from werkzeug.exceptions import HTTPException

from .engine import Engine, SaveError, Superseded
from .folder import MAX_PIXELS, Folder, FolderError, check_size, is_label_name
from .videojob import VideoJob

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
TOKEN_HEADER = "X-Studio-Token"
# A request body holds a small JSON header and one byte per pixel.
MAX_HEADER = 64 * 1024
MAX_BODY = MAX_PIXELS + MAX_HEADER + 4
MAX_LABELS = 255
# Labels times pixels a solve may hold: its memory grows by about 32 bytes
# per pixel and label, so this bound keeps a solve near 2 GB.
MAX_LABEL_PIXELS = 64 * 1024 * 1024
# Files the page loads before it holds the token: the page and its code.
PUBLIC = ("/", "/favicon.ico")


def read_body(width, height):
    """Splits a request body: 4 bytes of JSON length (little-endian), the
    JSON header, then width * height marker bytes (0 no label)."""
    # Checked here, before anything is read: not every version of the
    # framework bounds a body that is read whole.
    if request.content_length is not None and request.content_length > MAX_BODY:
        abort(413)
    data = request.stream.read(MAX_BODY + 1)
    if len(data) > MAX_BODY:
        abort(413)
    if len(data) < 4:
        abort(400, "the request has no header")
    (size,) = struct.unpack("<I", data[:4])
    if size > MAX_HEADER or 4 + size > len(data):
        abort(400, "the request's header is malformed")
    header = parse_json(data[4:4 + size])
    markers = np.frombuffer(data, np.uint8, offset=4 + size)
    if markers.size != width * height:
        abort(400, "the strokes hold %d pixels, the image %d x %d" % (markers.size, width, height))
    return header, markers.reshape(height, width)


def parse_json(data):
    """A JSON object from bytes; 400 for anything else, nesting included."""
    try:
        header = json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError):
        abort(400, "the request's header is no JSON")
    if not isinstance(header, dict):
        abort(400, "the request's header is no JSON object")
    return header


def read_strokes(path):
    """A strokes picture as labelspread reads sparse labels, anti-aliased
    edges by the program's rule: markers (0 no label, k the k-th label) and
    the labels' colours."""
    markers, colours = labelspread.stroke_labels(path, antialiased=True)
    return markers, [tuple(c) for c in colours]


def check_label_pixels(count, width, height):
    if count * width * height > MAX_LABEL_PIXELS:
        abort(422, "%d labels on %d x %d pixels are more than the studio labels at once (%d million labels "
                   "times pixels); use fewer labels, or run labelspread on the saved strokes" % (
                       count, width, height, MAX_LABEL_PIXELS // (1024 * 1024)))


def parse_seq(header):
    seq = header.get("seq")
    if seq is not None and (not isinstance(seq, int) or isinstance(seq, bool)):
        abort(400, "seq must be a whole number")
    return seq


def parse_names(header, colours):
    """The label names and page order: {marker: name} and [marker, ...];
    names default to "label_K", are one word and unique."""
    given = header.get("names", {})
    order = header.get("order", sorted(colours))
    if not isinstance(given, dict) or not isinstance(order, list) or \
            not all(isinstance(v, int) and not isinstance(v, bool) for v in order):
        abort(400, "names must map labels to names and order must list labels")
    order = [v for v in order if v in colours] + [v for v in sorted(colours) if v not in order]
    names = {}
    for value in order:
        name = given.get(str(value), "label_%d" % value)
        if not is_label_name(name):
            abort(400, "label %d's name must be one word of at most 64 printable characters, not starting with #" %
                  value)
        if name in names.values():
            abort(400, "two labels are named %s" % name)
        names[value] = name
    return names, list(dict.fromkeys(order))


def parse_colours(header, markers):
    """The colour of every label the markers use, as {marker: (r, g, b)}."""
    given = header.get("colours")
    if not isinstance(given, dict):
        abort(400, "the request names no label colours")
    colours = {}
    for value in np.unique(markers):
        if value == 0:
            continue
        colour = given.get(str(int(value)))
        if (not isinstance(colour, list) or len(colour) != 3 or
                not all(isinstance(c, int) and not isinstance(c, bool) and 0 <= c <= 255 for c in colour)):
            abort(400, "label %d has no colour [r, g, b]" % value)
        if colour == [255, 255, 255]:
            abort(400, "label %d is white, which labelspread reads as no label" % value)
        if tuple(colour) in colours.values():
            abort(400, "two labels share the colour %s" % colour)
        colours[int(value)] = tuple(colour)
    return colours


def labelling_response(header, markers, soft, seconds, **extra):
    """The live labelling: a JSON header, then per pixel the strongest
    label's marker (0 where no label is set), then per label its membership
    in 0..255."""
    values = [int(v) for v in np.unique(markers) if v != 0]
    hard = np.zeros(markers.shape, np.uint8)
    if values:
        hard = np.asarray(values, np.uint8)[np.argmax(soft, axis=0)]
    memberships = np.clip(np.rint(soft * 255.0), 0, 255).astype(np.uint8)
    return packed_labelling({"seq": parse_seq(header), "labels": values, "seconds": seconds, **extra},
                            hard, memberships)


def packed_labelling(info, hard, memberships):
    info = json.dumps(info).encode()
    body = struct.pack("<I", len(info)) + info + hard.tobytes() + memberships.tobytes()
    return Response(body, mimetype="application/octet-stream")


def create_app(path, token=None, allowed_hosts=(), classes=None):
    folder = Folder(path, classes)
    engine = Engine(folder)
    video = VideoJob(folder) if folder.video is not None else None
    token = token or secrets.token_urlsafe(32)
    app = Flask(__name__, static_folder=None)
    # "//etc/passwd" stays a name, refused like any other, not a redirect.
    app.url_map.merge_slashes = False
    app.config["MAX_CONTENT_LENGTH"] = MAX_BODY
    app.config["STUDIO_TOKEN"] = token
    app.config["STUDIO_ENGINE"] = engine
    app.config["STUDIO_VIDEO"] = video
    hosts = {h.lower() for h in allowed_hosts}

    @app.before_request
    def guard():
        if request.host.lower() not in hosts:
            abort(403, "foreign Host header")
        # Another origin's request: refused before anything is read, even
        # one that could not carry the token (a plain form, no-cors).
        site = request.headers.get("Sec-Fetch-Site", "same-origin")
        # Opening the page itself from elsewhere (the launcher's local file,
        # a bookmark) is a navigation: it gets the page, which holds nothing.
        opening = request.path == "/" and request.method == "GET" and \
            request.headers.get("Sec-Fetch-Mode") == "navigate"
        if site not in ("same-origin", "none") and not opening:
            abort(403, "a request from another site")
        origin = request.headers.get("Origin")
        if origin is not None:
            parts = urlsplit(origin)
            if parts.scheme != "http" or parts.netloc.lower() != request.host.lower():
                abort(403, "a request from another origin")
        if request.path in PUBLIC or request.path.startswith("/static/"):
            return
        given = request.headers.get(TOKEN_HEADER, "")
        if not hmac.compare_digest(given.encode(), token.encode()):
            abort(403, "this page needs the link labelspread-studio printed")
        # The page holds the token now: the launcher file that carried it
        # to the browser is removed.
        launcher = app.config.pop("STUDIO_LAUNCHER", None)
        if launcher:
            try:
                os.unlink(launcher)
            except OSError:
                pass

    @app.after_request
    def headers(response):
        response.headers["X-Content-Type-Options"] = "nosniff"
        response.headers["Cache-Control"] = "no-store"
        response.headers["Content-Security-Policy"] = (
            "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
            "frame-ancestors 'none'")
        return response

    @app.errorhandler(HTTPException)
    def http_error(e):
        return jsonify(error=e.description), e.code

    @app.errorhandler(FolderError)
    def folder_error(e):
        return jsonify(error=str(e)), 404

    @app.errorhandler(SaveError)
    def save_error(e):
        return jsonify(error=str(e)), e.status

    @app.errorhandler(ValueError)
    def value_error(e):
        return jsonify(error=str(e)), 422

    @app.get("/")
    def page():
        return send_from_directory(STATIC, "index.html")

    @app.get("/favicon.ico")
    def favicon():
        return send_from_directory(STATIC, "favicon.svg", mimetype="image/svg+xml")

    @app.get("/static/<name>")
    def static_file(name):
        return send_from_directory(STATIC, name)

    @app.get("/api/images")
    def images():
        listed = []
        for name in folder.names():
            width, height, problem = folder.probe(name)
            listed.append({"name": name, "width": width, "height": height, "problem": problem,
                           "saved": folder.saved_strokes(name) is not None})
        video = None
        if folder.video is not None:
            video = {"pattern": folder.video["pattern"], "first": folder.video["first"],
                     "count": len(folder.video["frames"])}
        return jsonify(images=listed, folder=folder.root, video=video)

    def open_image(name):
        width, height, problem = folder.probe(name)
        if problem:
            abort(422, problem)
        try:
            return engine.open(name)
        except ValueError as e:
            abort(422, str(e))

    def folder_classes():
        try:
            return [e._asdict() for e in folder.folder_classes()]
        except FolderError:
            return []

    @app.get("/api/image/<name>")
    def image_info(name):
        image = open_image(name)
        problem = engine.recover_quietly(name)
        if request.args.get("prepare") == "quality":
            engine.prepare(name)
        info = {"name": name, "width": image.width, "height": image.height,
                "segmentations": len(image.segmentation_paths()), "strokes": None, "saved_labelling": False,
                "classes": [e._asdict() for e in folder.own_classes(name)],
                "folder_classes": folder_classes()}
        if problem:
            info["save_problem"] = problem
        saved = folder.saved_strokes(name)
        if saved is not None:
            # Saved strokes that cannot be used are reported; the image opens
            # without them, and a save replaces them.
            try:
                check_size(saved, image, "the saved strokes")
                markers, colours = read_strokes(saved)
                if len(colours) > MAX_LABELS:
                    raise ValueError("they hold more than %d labels" % MAX_LABELS)
                info["strokes"] = {"colours": [list(c) for c in colours], "runs": run_lengths(markers.ravel())}
                info["saved_labelling"] = os.path.isfile(folder.result_file(name, "_dense.png"))
            except ValueError as e:
                info["strokes_problem"] = "the saved strokes %s cannot be used: %s" % (
                    os.path.relpath(saved, folder.root), e)
        return jsonify(info)

    @app.get("/api/saved/<name>")
    def saved_labelling(name):
        """The saved hard labelling in the saved strokes' markers (1, 2, ...
        in the order labelspread reads their colours), each label's
        membership 255 where it is the strongest: shown at once on reopening."""
        image = open_image(name)
        strokes = folder.saved_strokes(name)
        dense = folder.result_file(name, "_dense.png")
        if strokes is None or not os.path.isfile(dense):
            abort(404, "no saved labelling")
        try:
            check_size(strokes, image, "the saved strokes")
            check_size(dense, image, "the saved labelling")
            _, colours = read_strokes(strokes)
            with Image.open(dense) as im:
                rgb = np.asarray(im.convert("RGB"))
        except (ValueError, OSError) as e:
            abort(422, "the saved labelling cannot be used: %s" % e)
        # One membership plane a label: bounded as a live labelling's are.
        check_label_pixels(min(len(colours), MAX_LABELS), image.width, image.height)
        packed = (rgb[:, :, 0].astype(np.uint32) << 16) | (rgb[:, :, 1].astype(np.uint32) << 8) | rgb[:, :, 2]
        hard = np.zeros(packed.shape, np.uint8)
        for k, (r, g, b) in enumerate(colours[:MAX_LABELS]):
            hard[packed == (r << 16 | g << 8 | b)] = k + 1
        values = list(range(1, min(len(colours), MAX_LABELS) + 1))
        memberships = np.zeros((len(values),) + hard.shape, np.uint8)
        for k, v in enumerate(values):
            memberships[k][hard == v] = 255
        return packed_labelling({"seq": None, "labels": values, "seconds": 0.0, "saved": True}, hard, memberships)

    def need_video():
        if folder.video is None:
            abort(404, "the studio shows no video")
        return app.config["STUDIO_VIDEO"]

    @app.post("/api/video/run")
    def video_run():
        job = need_video()
        table = folder.folder_classes_path()
        if not os.path.isfile(table):
            abort(422, "no class table yet: save the strokes of a frame first")
        try:
            job.start(table)
        except ValueError as e:
            abort(409 if "already" in str(e) else 422, str(e))
        return jsonify(job.status())

    @app.post("/api/video/stop")
    def video_stop():
        job = need_video()
        job.stop()
        return jsonify(job.status())

    @app.get("/api/video/status")
    def video_status():
        job = need_video()
        status = job.status()
        status["changes"] = job.changes() if status["done"] and status["state"] != "running" else []
        return jsonify(status)

    @app.get("/api/video/labelling/<name>")
    def video_labelling(name):
        """The video run's labelling of a frame: per pixel 1 + the index of
        its colour in the header's colours (0 none), membership 255 there."""
        job = need_video()
        image = open_image(name)
        path = job.labelling_path(name)
        if path is None:
            abort(404, "the video has no labelling of this frame")
        try:
            check_size(path, image, "the video's labelling")
            with Image.open(path) as im:
                rgb = np.asarray(im.convert("RGB"))
        except (ValueError, OSError) as e:
            abort(422, "the video's labelling cannot be used: %s" % e)
        packed = (rgb[:, :, 0].astype(np.uint32) << 16) | (rgb[:, :, 1].astype(np.uint32) << 8) | rgb[:, :, 2]
        values, hard = np.unique(packed, return_inverse=True)
        if values.size > MAX_LABELS:
            abort(422, "the video's labelling holds more than %d colours" % MAX_LABELS)
        hard = (hard.reshape(packed.shape) + 1).astype(np.uint8)
        colours = [[int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255] for v in values]
        labels = list(range(1, values.size + 1))
        memberships = np.zeros((len(labels),) + hard.shape, np.uint8)
        for k, v in enumerate(labels):
            memberships[k][hard == v] = 255
        return packed_labelling({"seq": None, "labels": labels, "colours": colours, "seconds": 0.0, "video": True},
                                hard, memberships)

    @app.get("/api/progress/<name>")
    def progress(name):
        """What runs for the image (a labelling, a save): its last progress
        line and seconds so far, for the status line of a long run."""
        folder.image_path(name)
        return jsonify(engine.progress(name))

    @app.get("/api/pixels/<name>")
    def image_pixels(name):
        return Response(open_image(name).png(), mimetype="image/png")

    @app.get("/api/classes/<name>")
    def class_table(name):
        """The class table Save writes for the image (or the folder's)."""
        open_image(name)
        text = folder.class_table_text(folder.classes_of(name))
        return Response(text, mimetype="text/plain",
                        headers={"Content-Disposition": "attachment; filename=%s_classes.txt" %
                                 folder.result_key(name).encode("ascii", "replace").decode()})

    def mode_of(header):
        mode = header.get("mode", "quality")
        if mode not in ("quality", "default"):
            abort(400, "mode must be quality or default")
        return mode == "quality"

    @app.post("/api/label/<name>")
    def label(name):
        image = open_image(name)
        header, markers = read_body(image.width, image.height)
        page_id = header.get("page", "")
        if not isinstance(page_id, str) or len(page_id) > 64:
            abort(400, "page must be a short text")
        parse_seq(header)
        quality = mode_of(header)
        if not markers.any():
            return labelling_response(header, markers, np.zeros((0,) + markers.shape, np.float32), 0.0)
        check_label_pixels(len(np.unique(markers)) - 1, image.width, image.height)
        try:
            soft, seconds, final = engine.solve(name, page_id, markers, quality, bool(header.get("refine")))
        except Superseded:
            return jsonify(error="superseded by a newer stroke"), 409
        return labelling_response(header, markers, soft, seconds, final=final)

    @app.post("/api/save/<name>")
    def save(name):
        image = open_image(name)
        header, markers = read_body(image.width, image.height)
        colours = parse_colours(header, markers)
        if not colours:
            abort(400, "there are no strokes to save")
        names, order = parse_names(header, colours)
        check_label_pixels(len(colours), image.width, image.height)
        # The save counts as running until its answer has been sent, so a
        # server told to stop meanwhile still answers it.
        engine.hold_save()
        try:
            written = engine.save(name, markers, colours, names, order, mode_of(header), bool(header.get("soft")))
            response = jsonify(written=[os.path.relpath(p, folder.root) for p in written],
                               folder_classes=folder_classes())
        except BaseException:
            engine.release_save()
            raise
        response.call_on_close(engine.release_save)
        return response

    return app


def run_lengths(values):
    """[value, count, value, count, ...] of a flat array."""
    if values.size == 0:
        return []
    starts = np.flatnonzero(np.concatenate(([True], values[1:] != values[:-1])))
    counts = np.diff(np.concatenate((starts, [values.size])))
    out = np.empty(2 * starts.size, np.int64)
    out[0::2] = values[starts]
    out[1::2] = counts
    return out.tolist()
