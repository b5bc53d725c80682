"""pip install of the package into a fresh virtual environment, offline, as
a user installs it: import labelspread, start labelspread-studio."""
import os
import shutil
import subprocess
import sys
import urllib.request


from conftest import SOURCE_DIR, make_scene


def copy_source(target):
    """The repository's files without build folders, as a fresh clone has them."""
    ignore = shutil.ignore_patterns("build*", ".git", "KestrumResults", "__pycache__", "*.egg-info")
    shutil.copytree(SOURCE_DIR, target, ignore=ignore, symlinks=True)


def test_pip_install_into_a_fresh_venv(tmp_path):
    source = tmp_path / "source"
    copy_source(source)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(source)],
                             capture_output=True, text=True, env=env, timeout=3000)
    assert install.returncode == 0, install.stdout[-4000:] + install.stderr[-4000:]

    where = subprocess.run([python, "-c", "import labelspread, labelspread_studio, numpy as np; "
                            "soft, hard = labelspread.spread(np.zeros((9, 9), np.uint8), np.eye(9, dtype=np.int32)); "
                            "print(labelspread.__file__); print(labelspread_studio.__file__); print(hard.shape)"],
                           capture_output=True, text=True, env=env, cwd=str(tmp_path), check=True).stdout.split()
    assert all(w.startswith(str(venv)) for w in where[:2]), where
    assert where[2] == "(9,"

    # The video job's script comes with the package, the same file as the source tree's.
    script = subprocess.run([python, "-c", "from labelspread_studio.videojob import find_script; print(find_script())"],
                            capture_output=True, text=True, env=env, cwd=str(tmp_path), check=True).stdout.strip()
    assert script.startswith(str(venv)), script
    with open(script, "rb") as installed, open(os.path.join(SOURCE_DIR, "examples", "video-from-strokes.sh"), "rb") as f:
        assert installed.read() == f.read()

    command = str(venv / "bin" / "labelspread-studio")
    help_text = subprocess.run([command, "--help"], capture_output=True, text=True, env=env, check=True).stdout
    assert "--no-browser" in help_text and "PATH" in help_text

    # The installed command serves the page and its modules.
    make_scene(tmp_path, 64, 48, 2)
    server = subprocess.Popen([command, "--no-browser", str(tmp_path / "scene.ppm")], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)
    try:
        url = server.stdout.readline().strip()
        assert url.startswith("http://127.0.0.1:") and "/#token=" in url
        base, token = url.split("/#token=")
        assert b'type="module"' in urllib.request.urlopen(base + "/", timeout=60).read()
        for name in ("main.js", "view.js", "studio.css", "favicon.svg"):
            assert urllib.request.urlopen(base + "/static/" + name, timeout=60).status == 200
        listing = urllib.request.Request(base + "/api/images", headers={"X-Studio-Token": token})
        assert b"scene.ppm" in urllib.request.urlopen(listing, timeout=60).read()
    finally:
        server.send_signal(2)
        assert server.wait(20) == 0
