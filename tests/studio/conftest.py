"""Fixtures of the annotation page's tests: the studio as a real server
process on a folder, and a headless Chromium driven through Selenium."""
import os
import re
import subprocess
import sys
import tempfile

import pytest

SOURCE_DIR = os.environ.get("LABELSPREAD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("LABELSPREAD_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
LABELSPREAD_BIN = os.environ.get("LABELSPREAD_BIN", os.path.join(BUILD_DIR, "labelspread"))
MAKEEXAMPLE_BIN = os.environ.get("MAKEEXAMPLE_BIN", os.path.join(BUILD_DIR, "makeexample"))
LABELSCORE_BIN = os.environ.get("LABELSCORE_BIN", os.path.join(BUILD_DIR, "labelscore"))
# Screenshots and server logs are kept here for the test output.
ARTIFACTS = os.environ.get("STUDIO_ARTIFACTS", os.path.join(tempfile.gettempdir(), "studio-test-output"))


class Studio:
    """labelspread-studio on a path, started as a user starts it."""

    def __init__(self, path, *args, env=None):
        self.log = tempfile.TemporaryFile()
        command = [sys.executable, "-m", "labelspread_studio", "--no-browser", *args, str(path)]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        env=None if env is None else dict(os.environ, **env))
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://"):
            self.stop()
            raise RuntimeError("labelspread-studio printed no link: " + repr(self.url) + "\n" + self.errors())
        match = re.match(r"(http://[^/]+)/#token=(.+)$", self.url)
        self.base, self.token = match.group(1), match.group(2)
        self.port = int(self.base.rsplit(":", 1)[1])

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(2)  # Ctrl-C
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


@pytest.fixture
def studio_on():
    started = []

    def start(path, *args, env=None):
        s = Studio(path, *args, env=env)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


def make_scene(folder, width=320, height=240, labels=4, name="scene"):
    """makeexample's scene: image, strokes, truth and segmentation files."""
    subprocess.run([MAKEEXAMPLE_BIN, str(folder), str(width), str(height), str(labels), name], check=True,
                   capture_output=True)
    return os.path.join(str(folder), name + ".ppm")


@pytest.fixture
def browser(tmp_path):
    try:
        from page import chromium_paths, start_chromium
    except ImportError:
        pytest.skip("python3-selenium is not installed")
    if not all(chromium_paths()):
        pytest.skip("chromium and chromium-driver are not installed")
    driver = start_chromium(tmp_path / "chromium")
    os.makedirs(ARTIFACTS, exist_ok=True)
    yield driver
    driver.quit()
