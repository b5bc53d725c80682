#!/usr/bin/env bash
# Time of labelspread --quality against the default run on the same input.
#
#   bash bench/quality.sh
#
# Builds a Release tree (build-bench unless BENCH_BUILD is set), writes a
# generated scene with makeexample (BENCH_SIZE, default 640x480, with
# BENCH_LABELS labels, default 4, and three nested segmentation files) and
# runs the default run and the quality mode on it side by side, one after
# the other in every round (BENCH_RUNS rounds, default 5). Prints the medians
# of wall time, processor time (user + system) and peak memory (GNU time),
# and the ratio quality / default of the wall times. BENCH_THREADS sets
# OMP_NUM_THREADS (default: unset); BENCH_WORK the folder of the scene and
# the outputs (default /tmp/labelspread-bench-quality). BENCH_IMAGE=DIR/NAME.ppm
# with DIR/NAME_labels.ppm beside it takes that picture (a photograph)
# instead of a generated scene, with segpyramid's three files.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
work="${BENCH_WORK:-/tmp/labelspread-bench-quality}"
runs="${BENCH_RUNS:-5}"
size="${BENCH_SIZE:-640x480}"
labels="${BENCH_LABELS:-4}"

buildRelease

w=${size%x*}
h=${size#*x}
scene="$work/scene-$w-$h-$labels"
name=scene
if [ -n "${BENCH_IMAGE:-}" ]; then
  name=$(basename "$BENCH_IMAGE" .ppm)
  scene="$work/$name"
  mkdir -p "$scene"
  cp "$BENCH_IMAGE" "$(dirname "$BENCH_IMAGE")/${name}_labels.ppm" "$scene/"
  [ -f "$scene/${name}_seg2.ppm" ] || "$build/segpyramid" "$scene/$name.ppm" 3 >/dev/null
  size=$(head -c 20 "$scene/$name.ppm" | awk 'NR == 2 { print $1 "x" $2 }')
  labels="its"
else
  mkdir -p "$scene"
  [ -f "$scene/scene_seg2.ppm" ] || "$build/makeexample" "$scene" "$w" "$h" "$labels" scene >/dev/null
fi
results="$work/results.txt"
: >"$results"

runOnce() {
  local mode=$1 opt=()
  [ "$mode" = quality ] && opt=(--quality)
  local out="$work/out-$mode/"
  rm -rf "$out"
  mkdir -p "$out"
  local env=()
  [ -n "${BENCH_THREADS:-}" ] && env+=(OMP_NUM_THREADS="$BENCH_THREADS")
  env "${env[@]}" "$timeTool" -f "%e %U %S %M" -o "$work/time.txt" \
    "$build/labelspread" "${opt[@]}" "$scene/$name.ppm" 3 "${name}_labels.ppm" 0 0.3 0 "$out" >/dev/null
  echo "$mode $(awk '{printf "%s %.2f %s", $1, $2 + $3, $4}' "$work/time.txt")" >>"$results"
}

for ((r = 1; r <= runs; r++)); do
  echo "  round $r" >&2
  runOnce default
  runOnce quality
done

echo
echo "labelspread, default run and --quality on $size with $labels labels (three segmentation files)"
echo "medians of $runs rounds; threads: ${BENCH_THREADS:-default ($(nproc) processors)}"
echo
awk "$medianAwk"'
{ wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " $3; peak[$1] = peak[$1] " " $4 }
END {
  printf "%-8s %8s %10s %8s\n", "run", "wall s", "process s", "peak MB"
  for (m = 1; m <= 2; m++) {
    k = m == 1 ? "default" : "quality"
    mw[k] = median(wall[k])
    printf "%-8s %8.2f %10.2f %8.0f\n", k, mw[k], median(cpu[k]), median(peak[k]) / 1024
  }
  if (mw["default"] > 0) printf "\nwall time quality / default: %.2f\n", mw["quality"] / mw["default"]
}' "$results"
