#!/usr/bin/env bash
# Benchmark of the path from strokes on one frame to a labelled video.
#
#   bash bench/video.sh
#
# Builds a Release tree (build-bench unless BENCH_BUILD is set) and measures,
# as medians over the rounds (GNU time: wall seconds, processor seconds, peak
# resident memory):
#   - tracking: pointtrack on a video of makeexample --frames --motion hard
#     at BENCH_TRACK_SIZE (640x480), unlabelled, for each --jobs of
#     BENCH_JOBS and each flow of BENCH_FLOWS; frames per second;
#   - the whole path: examples/video-from-strokes.sh on a video at
#     BENCH_SIZE (320x240), against labelspread --quality --frames alone on
#     the same frames and track file (what labelling a video from a track
#     file costs without this path); seconds per frame of each;
#   - accuracy (BENCH_ACCURACY=1, the default): mean and lowest pixel
#     accuracy over the frames of the whole path and of the baseline (frame
#     0's labelling carried along the chained backward flow, pointtrack
#     --carried-labels), on the procedural scene and, when the pictures of
#     python3-skimage are there, on a scene textured with them.
#
# Settings (environment):
#   BENCH_RUNS=3  BENCH_FRAMES=31  BENCH_SIZE=320x240  BENCH_TRACK_SIZE=640x480
#   BENCH_JOBS="1 2"  BENCH_FLOWS="farneback dis"  BENCH_ACCURACY=1
#   BENCH_WORK=/tmp/labelspread-bench-video
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
work="${BENCH_WORK:-/tmp/labelspread-bench-video}"
runs="${BENCH_RUNS:-3}"
frames="${BENCH_FRAMES:-31}"
size="${BENCH_SIZE:-320x240}"
trackSize="${BENCH_TRACK_SIZE:-640x480}"
jobsList="${BENCH_JOBS:-1 2}"
flows="${BENCH_FLOWS:-farneback dis}"
last=$((frames - 1))

buildRelease
cmake --build "$build" -j2 --target pointtrack segpyramid labelscore >/dev/null
export LABELSPREAD_BIN="$build"

# Runs "$@" under GNU time; prints "wall cpu peakKB".
timed() {
  local log="$work/time.log"
  "$timeTool" -f "%e %U %S %M" -o "$log" "$@" >/dev/null
  awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' "$log"
}

# Median of each column of the lines on standard input.
medians() {
  sort -n | awk '{ for (i = 1; i <= NF; i++) v[i, NR] = $i } END {
    m = int((NR + 1) / 2); for (i = 1; i <= NF; i++) {
      n = 0; for (r = 1; r <= NR; r++) a[++n] = v[i, r]; asort(a); printf "%s ", a[m]; delete a }
    printf "\n" }'
}

makeVideo() {  # folder size [textures]
  rm -rf "$1"
  mkdir -p "$1"
  "$build/makeexample" --frames "$frames" --motion hard ${3:+--textures "$3"} "$1" "${2%x*}" "${2#*x}" 4 clip
}

rm -rf "$work"
mkdir -p "$work"

echo "== tracking, $trackSize, $frames frames (wall s, cpu s, peak kB; frames/s)"
makeVideo "$work/track" "$trackSize"
for flow in $flows; do
  for jobs in $jobsList; do
    line=$(for r in $(seq "$runs"); do
      timed "$build/pointtrack" --flow "$flow" --jobs "$jobs" "$work/track/clip_%04d.ppm" "0:$last" "$work/track/t.dat"
    done | medians)
    echo "pointtrack --flow $flow --jobs $jobs: $line $(echo "$line" | awk -v n="$last" '{ printf "%.1f frames/s", n / $1 }')"
  done
done

echo "== whole path against labelspread --frames alone, $size, $frames frames (wall s, cpu s, peak kB; s/frame)"
makeVideo "$work/path" "$size"
line=$(for r in $(seq "$runs"); do
  rm -rf "$work/path/out"
  timed bash "$root/examples/video-from-strokes.sh" "$work/path/clip_%04d.ppm" "0:$last" "$work/path/clip_strokes.ppm" 0 "$work/path/out"
done | medians)
echo "video-from-strokes.sh: $line $(echo "$line" | awk -v n="$frames" '{ printf "%.2f s/frame", $1 / n }')"
line=$(for r in $(seq "$runs"); do
  rm -rf "$work/path/alone"
  timed "$build/labelspread" --quality --quiet --frames "0:$last" --output-dir "$work/path/alone" "$work/path/clip_%04d.ppm" 0 "$work/path/out/tracks.dat" 0.3 1
done | medians)
echo "labelspread --quality --frames alone: $line $(echo "$line" | awk -v n="$frames" '{ printf "%.2f s/frame", $1 / n }')"

[ "${BENCH_ACCURACY:-1}" = 1 ] || exit 0

# Mean and lowest accuracy of the pictures DIR/clip_NNNN$2 against the truth.
score() {
  for f in $(seq 0 "$last"); do
    n=$(printf %04d "$f")
    "$build/labelscore" "$1/../clip_${n}_truth.ppm" "$1/clip_${n}$2" | awk '/^accuracy/ { print $2 }'
  done | awk '{ s += $1; if (NR == 1 || $1 < m) m = $1 } END { printf "mean %.4f, lowest %.4f", s / NR, m }'
}

accuracy() {  # folder name
  local d=$1
  rm -rf "$d/out"
  bash "$root/examples/video-from-strokes.sh" "$d/clip_%04d.ppm" "0:$last" "$d/clip_strokes.ppm" 0 "$d/out" >/dev/null
  # The baseline carries the same labelling of frame 0 as the script makes.
  "$build/labelspread" --quality --soft --output-dir "$d/first" "$d/clip_0000.ppm" 0 "$d/clip_strokes.ppm" >/dev/null
  "$build/pointtrack" --label-frame 0 --labelling "$d/first/clip_0000_dense.ppm" \
    --memberships "$d/first/clip_0000_dense_soft.npy" --carried-labels "$d/carried" "$d/clip_%04d.ppm" "0:$last" "$d/first/t.dat"
  echo "$2: tracks $(score "$d/out" _dense.ppm); baseline $(score "$d/carried" _carried.ppm)"
}

echo "== accuracy from strokes on frame 0, $size, $frames frames"
accuracy "$work/path" "procedural textures"
pictures=$(/usr/bin/python3 -c 'import os, skimage.data; print(os.path.dirname(skimage.data.__file__))' 2>/dev/null || true)
if [ -n "$pictures" ] && [ -f "$pictures/grass.png" ]; then
  makeVideo "$work/photo" "$size" "$pictures/grass.png,$pictures/coffee.png,$pictures/chelsea.png,$pictures/astronaut.png"
  accuracy "$work/photo" "photograph textures"
else
  echo "photograph textures: skipped (python3-skimage's pictures not found)"
fi
