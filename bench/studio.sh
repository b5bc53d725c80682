#!/usr/bin/env bash
# Time from the end of a stroke to the new labelling in labelspread-studio,
# in headless Chromium, on a photograph and on makeexample's scene, with no
# other process and with two busy ones (bench/studio.py says how).
#
#   bash bench/studio.sh
#
# Builds a Release tree with the Python module (build-bench unless
# BENCH_BUILD is set); BENCH_SIZE (default 640x480), BENCH_LABELS (default 4),
# BENCH_MODE (quality or default, default quality), BENCH_THREADS sets
# OMP_NUM_THREADS (default: unset), BENCH_PICTURES (default "photo scene"),
# BENCH_LOADS (busy processes, default "0 2"), BENCH_PAUSE (seconds from a
# stroke's first answer to the next stroke, default 1), BENCH_WORK the folder of the
# pictures (default /tmp/labelspread-bench-studio). Needs python3-flask,
# python3-pil, python3-skimage, python3-selenium, chromium and chromium-driver.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
work="${BENCH_WORK:-/tmp/labelspread-bench-studio}"
size="${BENCH_SIZE:-640x480}"
[ -n "${BENCH_THREADS:-}" ] && export OMP_NUM_THREADS="$BENCH_THREADS"

buildRelease
cmake --build "$build" -j2 --target labelspread_python >/dev/null
mkdir -p "$work"
/usr/bin/python3 "$root/bench/studio.py" "$build" "$work" "${size%x*}" "${size#*x}" "${BENCH_LABELS:-4}" \
  "${BENCH_MODE:-quality}"
