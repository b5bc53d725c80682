#!/usr/bin/env bash
# Accuracy of labelspread on generated scenes, against the generator's true
# labelling, with three kinds of segmentation input:
#   a  segpyramid's segmentation files (3 files)
#   b  the generator's own nested segmentations (3 files)
#   c  no segmentation file (argument 2 = 0)
# and the time segpyramid takes. Accuracy is the fraction of pixels whose
# colour in NAME_dense.ppm equals their colour in NAME_truth.ppm (labelscore).
#
#   bash examples/accuracy.sh [BUILD_DIR [WORK_DIR]]
#
# BUILD_DIR holds the built programs (default: build); WORK_DIR receives the
# scenes and results (default: a new temporary folder, kept and named at the
# end). Scenes: the example (makeexample's defaults, 320 x 240, 4 labels) and
# 640 x 480 with 2 and with 4 labels. Each scene runs labelspread three times;
# expect a few minutes.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
for p in makeexample segpyramid labelspread labelscore; do
  [ -x "$build/$p" ] || { echo "accuracy.sh: $build/$p is missing; build the programs first" >&2; exit 1; }
done

# Seconds as a decimal number from a nanosecond clock difference.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
accuracy() { "$build/labelscore" "$1" "$2" | awk '/^accuracy:/ { print $2 }'; }

printf '%-32s %-10s %-10s %-10s %s\n' "scene" "a:segpyr" "b:gen" "c:none" "segpyramid s"
for scene in "example 320 240 4" "640x480-2 640 480 2" "640x480-4 640 480 4"; do
  read -r title w h labels <<<"$scene"
  gen="$work/$title/gen"
  seg="$work/$title/seg"
  mkdir -p "$gen" "$seg"
  "$build/makeexample" "$gen" "$w" "$h" "$labels" scene
  cp "$gen/scene.ppm" "$gen/scene_labels.ppm" "$seg/"

  t0=$(date +%s%N)
  "$build/segpyramid" "$seg/scene.ppm" 3 >/dev/null
  t1=$(date +%s%N)

  "$build/labelspread" "$seg/scene.ppm" 3 scene_labels.ppm 0 0.3 0 >"$seg/log.txt"
  "$build/labelspread" "$gen/scene.ppm" 3 scene_labels.ppm 0 0.3 0 >"$gen/log.txt"
  "$build/labelspread" "$gen/scene.ppm" 0 scene_labels.ppm 0 0.3 0 "$gen/none_" >"$gen/none_log.txt"

  truth="$gen/scene_truth.ppm"
  printf '%-32s %-10s %-10s %-10s %s\n' "$title (${w}x${h}, $labels labels)" \
    "$(accuracy "$truth" "$seg/KestrumResults/scene_dense.ppm")" \
    "$(accuracy "$truth" "$gen/KestrumResults/scene_dense.ppm")" \
    "$(accuracy "$truth" "$gen/none_KestrumResults/scene_dense.ppm")" \
    "$(seconds "$t0" "$t1")"
done
echo "results in $work"
