"""The web application: the page, the folder's images and the labelling
requests. Every request needs the token (in the first URL, then a cookie) and
a Host header naming this server; nothing outside the folder is served."""
import hmac
import json
import os
import secrets
import struct

import numpy as np
from flask import Flask, Response, abort, jsonify, redirect, request, send_from_directory
from labelspread import _studio
from werkzeug.exceptions import HTTPException

from .engine import Engine, Superseded
from .folder import MAX_PIXELS, Folder, FolderError

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
COOKIE = "labelspread_studio"
# A request body holds a small JSON header and one byte per pixel.
MAX_HEADER = 64 * 1024
MAX_BODY = MAX_PIXELS + MAX_HEADER + 4
MAX_LABELS = 255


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
    try:
        header = json.loads(data[4:4 + size].decode("utf-8"))
    except ValueError:
        abort(400, "the request's header is no JSON")
    if not isinstance(header, dict):
        abort(400, "the request's header is no JSON object")
    markers = np.frombuffer(data, np.uint8, offset=4 + size)
    if markers.size != width * height:
        abort(400, "the strokes hold %d pixels, the image %d x %d" % (markers.size, width, height))
    return header, markers.reshape(height, width)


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


def labelling_response(header, markers, soft, seconds):
    """The live labelling: a JSON header, then per pixel the strongest
    label's marker (0 where no label is set), then per label its membership
    in 0..255."""
    values = [int(v) for v in np.unique(markers) if v != 0]
    hard = np.zeros(markers.shape, np.uint8)
    if values:
        hard = np.asarray(values, np.uint8)[np.argmax(soft, axis=0)]
    memberships = np.clip(np.rint(soft * 255.0), 0, 255).astype(np.uint8)
    info = json.dumps({"seq": header.get("seq"), "labels": values, "seconds": seconds}).encode()
    body = struct.pack("<I", len(info)) + info + hard.tobytes() + memberships.tobytes()
    return Response(body, mimetype="application/octet-stream")


def create_app(path, token=None, allowed_hosts=()):
    folder = Folder(path)
    engine = Engine(folder)
    token = token or secrets.token_urlsafe(32)
    app = Flask(__name__, static_folder=None)
    # "//etc/passwd" stays a name, refused like any other, not a redirect.
    app.url_map.merge_slashes = False
    app.config["MAX_CONTENT_LENGTH"] = MAX_BODY
    app.config["STUDIO_TOKEN"] = token
    app.config["STUDIO_ENGINE"] = engine
    hosts = {h.lower() for h in allowed_hosts}

    @app.before_request
    def guard():
        if request.host.lower() not in hosts:
            abort(403, "foreign Host header")
        given = request.args.get("token") or request.cookies.get(COOKIE) or ""
        if not hmac.compare_digest(given.encode(), token.encode()):
            abort(403, "this page needs the link labelspread-studio printed")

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

    @app.errorhandler(ValueError)
    def value_error(e):
        return jsonify(error=str(e)), 422

    @app.get("/")
    def page():
        if "token" in request.args:
            # The token moves into a cookie and out of the address bar.
            response = redirect("/")
            response.set_cookie(COOKIE, token, httponly=True, samesite="Strict")
            return response
        return send_from_directory(STATIC, "index.html")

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
        return jsonify(images=listed, folder=folder.root)

    def open_image(name):
        width, height, problem = folder.probe(name)
        if problem:
            abort(422, problem)
        try:
            return engine.open(name)
        except ValueError as e:
            abort(422, str(e))

    @app.get("/api/image/<name>")
    def image_info(name):
        image = open_image(name)
        info = {"name": name, "width": image.width, "height": image.height,
                "segmentations": len(image.segmentation_paths()), "strokes": None}
        saved = folder.saved_strokes(name)
        if saved is not None:
            # Saved strokes that cannot be used are reported; the image opens
            # without them, and a save replaces them.
            try:
                markers, colours = _studio.read_strokes(saved)
                if markers.shape != (image.height, image.width):
                    raise ValueError("they are %d x %d, the image %d x %d" % (
                        markers.shape[1], markers.shape[0], image.width, image.height))
                if len(colours) > MAX_LABELS:
                    raise ValueError("they hold more than %d labels" % MAX_LABELS)
                info["strokes"] = {"colours": [list(c) for c in colours], "runs": run_lengths(markers.ravel())}
            except ValueError as e:
                info["strokes_problem"] = "the saved strokes %s cannot be used: %s" % (
                    os.path.relpath(saved, folder.root), e)
        return jsonify(info)

    @app.get("/api/pixels/<name>")
    def image_pixels(name):
        return Response(open_image(name).png(), mimetype="image/png")

    def mode_of(header):
        mode = header.get("mode", "quality")
        if mode not in ("quality", "default"):
            abort(400, "mode must be quality or default")
        return mode == "quality"

    @app.post("/api/label/<name>")
    def label(name):
        image = open_image(name)
        header, markers = read_body(image.width, image.height)
        if not markers.any():
            return labelling_response(header, markers, np.zeros((0,) + markers.shape, np.float32), 0.0)
        try:
            soft, seconds = engine.solve(name, header.get("seq"), markers, mode_of(header))
        except Superseded:
            return jsonify(error="superseded by a newer stroke"), 409
        return labelling_response(header, markers, soft, seconds)

    @app.post("/api/save/<name>")
    def save(name):
        image = open_image(name)
        header, markers = read_body(image.width, image.height)
        colours = parse_colours(header, markers)
        if not colours:
            abort(400, "there are no strokes to save")
        written = engine.save(name, markers, colours, mode_of(header), bool(header.get("soft")))
        return jsonify(written=[os.path.relpath(p, folder.root) for p in written])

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
