"""Runs the Python module's tests with pytest; exits 77 (skipped, with the
reason on standard output) when numpy or pytest is missing."""
import sys

missing = []
for name in ("numpy", "pytest"):
    try:
        __import__(name)
    except ImportError:
        missing.append(name)
if missing:
    print("skipped: the Python module's tests need " + " and ".join(missing) + " for " + sys.executable +
          " (Debian: python3-numpy python3-pytest)")
    sys.exit(77)

import pytest  # noqa: E402

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
