"""Runs one file of the annotation page's tests with pytest; exits 77
(skipped, with the reason on standard output) when what it needs is missing.
    run.py http|browser|install"""
import importlib.util
import os
import shutil
import sys

NEEDS = {
    "http": ["flask", "PIL", "numpy", "pytest"],
    "records": ["flask", "PIL", "numpy", "pytest"],
    "browser": ["flask", "PIL", "numpy", "pytest", "selenium"],
    "install": ["PIL", "numpy", "pytest", "setuptools", "wheel", "venv", "ensurepip"],
}
DEBIAN = {"flask": "python3-flask", "PIL": "python3-pil", "numpy": "python3-numpy", "pytest": "python3-pytest",
          "selenium": "python3-selenium", "setuptools": "python3-setuptools", "wheel": "python3-wheel",
          "venv": "python3-venv", "ensurepip": "python3-venv"}

which = sys.argv[1]
missing = sorted({DEBIAN[m] for m in NEEDS[which] if importlib.util.find_spec(m) is None})
if which == "browser":
    if not (shutil.which("chromium") or shutil.which("chromium-browser")):
        missing.append("chromium")
    if not shutil.which("chromedriver"):
        missing.append("chromium-driver")
if which == "install" and not shutil.which("cmake"):
    missing.append("cmake")
if missing:
    print("skipped: the annotation page's %s tests need %s for %s" % (which, " ".join(missing), sys.executable))
    sys.exit(77)

import pytest  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
sys.exit(pytest.main(["-q", "-s", "-p", "no:cacheprovider", "--rootdir", here,
                      os.path.join(here, "test_studio_%s.py" % which), *sys.argv[2:]]))
