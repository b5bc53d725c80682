"""labelspread-studio [--host 127.0.0.1] [--port N] [--no-browser] [--classes FILE] PATH"""
import argparse
import html
import ipaddress
import os
import secrets
import signal
import socket
import sys
import tempfile
import threading
import webbrowser

from werkzeug.serving import WSGIRequestHandler, make_server

from .folder import Folder, FolderError
from .server import create_app


class QuietHandler(WSGIRequestHandler):
    """No line per request on the terminal; errors are still reported."""

    def log_request(self, code="-", size="-"):
        pass


def host_names(host, port):
    """Host header values this server answers to: the loopback names and the
    address it listens on, with the port."""
    names = {"127.0.0.1", "localhost", "::1"}
    try:
        if ipaddress.ip_address(host).is_unspecified:
            # Every address: the machine's own names and addresses.
            own = {socket.gethostname(), socket.getfqdn()}
            for name in list(own):
                try:
                    own.update(info[4][0] for info in socket.getaddrinfo(name, None))
                except OSError:
                    pass
            names.update(own)
        else:
            names.add(host)
    except ValueError:
        names.add(host)
    return {"%s:%d" % ("[%s]" % n if ":" in n else n.lower(), port) for n in names}


def launcher_file(url):
    """A page only this user can read (mode 0600) that forwards the browser
    to url: the browser's command line names the file, not the token."""
    handle, path = tempfile.mkstemp(prefix="labelspread-studio-", suffix=".html")
    with os.fdopen(handle, "w") as f:
        f.write('<!doctype html><meta charset="utf-8"><meta http-equiv="refresh" content="0; url=%s">'
                '<title>labelspread studio</title>\n' % html.escape(url, quote=True))
    return path


def browser_available():
    """True when the webbrowser module finds a browser to open a link with."""
    try:
        webbrowser.get()
        return True
    except webbrowser.Error:
        return False


def open_browser(url):
    """Opens url through a launcher file, removed once the browser has had
    time to read it."""
    path = launcher_file(url)

    def run():
        try:
            webbrowser.open("file://" + path)
            threading.Event().wait(60)
        finally:
            try:
                os.unlink(path)
            except OSError:
                pass

    threading.Thread(target=run, daemon=True).start()
    return path


# How long Ctrl-C waits for saves in progress before the server ends.
SAVE_WAIT = 120.0


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="labelspread-studio",
        description="Annotation page for labelspread: draw strokes on an image in the browser, watch the "
                    "labelling follow, save the files labelspread reads and writes.",
        epilog="example: labelspread-studio photos/")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1, this machine only)")
    parser.add_argument("--port", type=int, default=0, help="port (default: a free one)")
    parser.add_argument("--no-browser", action="store_true", help="print the link but open no browser")
    parser.add_argument("--classes", metavar="FILE",
                        help="the folder's class table (INDEX NAME R G B a line): every image's labels are "
                             "numbered by it [KestrumResults/classes.txt, kept by Save]")
    parser.add_argument("path", metavar="PATH", help="an image (PPM, PGM, PNG, JPEG), a folder of images, or a "
                        "video's frames as the programs' --frames take them (clip_%%04d.png: frames from 0, or 1, "
                        "to the first one missing)")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port must be from 0 to 65535")
    try:
        Folder(args.path, args.classes)
    except FolderError as e:
        print("labelspread-studio: " + str(e), file=sys.stderr)
        return 2

    token = secrets.token_urlsafe(32)
    try:
        server = make_server(args.host, args.port, None, threaded=True, request_handler=QuietHandler)
    except OSError as e:
        print("labelspread-studio: cannot listen on %s port %d: %s" % (args.host, args.port, e), file=sys.stderr)
        return 2
    port = server.server_port
    server.app = create_app(args.path, token, host_names(args.host, port), args.classes)
    if args.host not in ("127.0.0.1", "localhost", "::1"):
        print("labelspread-studio: warning: listening on %s, so other machines can reach this server; "
              "the token in the link is all that keeps them out" % args.host, file=sys.stderr)
    shown = "127.0.0.1" if args.host in ("0.0.0.0", "::", "localhost") else args.host
    if ":" in shown:
        shown = "[%s]" % shown
    # The token is in the fragment, which a browser never sends to a server.
    url = "http://%s:%d/#token=%s" % (shown, port, token)
    launcher = None
    # SIGTERM ends the server as Ctrl-C does: saves in progress finish first.
    # Either one while the first lines are printed ends it as well.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        print(url, flush=True)
        if not args.no_browser:
            if browser_available():
                launcher = open_browser(url)
            else:
                print("labelspread-studio: no browser found on this machine, so none was opened: open the link "
                      "above in a browser", flush=True)
        # The launcher file holds the token: it goes once the page has used it.
        server.app.config["STUDIO_LAUNCHER"] = launcher
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        if launcher:
            try:
                os.unlink(launcher)
            except OSError:
                pass
        video = server.app.config["STUDIO_VIDEO"]
        if video is not None and video.stop():
            print("labelspread-studio: the video run was stopped", file=sys.stderr)
        if not server.app.config["STUDIO_ENGINE"].stop(SAVE_WAIT):
            print("labelspread-studio: a save was still running after %d s; the next start finishes or "
                  "removes it" % SAVE_WAIT, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
