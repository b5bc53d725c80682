#!/usr/bin/env bash
# Benchmark of labelspread --frames against one run per frame.
#
#   bash bench/frames.sh
#
# Builds a Release tree (build-bench unless BENCH_BUILD is set), writes a
# video with makeexample --frames (20 frames of 320 x 240, 4 labels, three
# segmentation files per frame, one track file), then in every round:
#   - single: labelspread once per frame, one after the other (each run reads
#     the track file), as a shell loop does;
#   - batch: labelspread --frames 0:19 with the default jobs, and with each
#     --jobs value of BENCH_JOBS,
# and checks that every batch wrote the same pictures as the single runs.
#
# Printed as medians over the rounds: wall time of the whole video (for
# single: the sum of the runs), processor time (user + system, children
# included) and peak resident memory of the largest single process (GNU
# time; with --jobs J at most J frames are in memory at once, so the batch
# holds at most J times that).
#
# Settings (environment):
#   BENCH_RUNS=3            rounds
#   BENCH_FRAMES=20         frames of the video
#   BENCH_SIZE=320x240
#   BENCH_JOBS="1 2"        --jobs values measured besides the default
#   BENCH_THREADS           OMP_NUM_THREADS for labelspread (default: unset)
#   BENCH_WORK=/tmp/labelspread-bench-frames   video and outputs
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
work="${BENCH_WORK:-/tmp/labelspread-bench-frames}"
runs="${BENCH_RUNS:-3}"
frames="${BENCH_FRAMES:-20}"
size="${BENCH_SIZE:-320x240}"
jobsList="${BENCH_JOBS:-1 2}"

if [ -n "${BENCH_THREADS:-}" ]; then export OMP_NUM_THREADS="$BENCH_THREADS"; fi

buildRelease

video="$work/video"
rm -rf "$video"
mkdir -p "$video"
"$build/makeexample" --frames "$frames" "$video" "${size%x*}" "${size#*x}" 4 clip
last=$((frames - 1))
results="$work/results.txt"
: >"$results"

# Runs "$@" under GNU time; prints "wall cpu peakKB".
timed() {
  local log="$work/time.log"
  "$timeTool" -f "%e %U %S %M" -o "$log" "$@" >/dev/null
  awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' "$log"
}

# The single runs of one round, summed; pictures in $work/single.
singleRound() {
  rm -rf "$work/single"
  mkdir -p "$work/single"
  local wall=0 cpu=0 peak=0 w c p
  for ((f = 0; f < frames; f++)); do
    read -r w c p < <(cd "$video" && timed "$build/labelspread" "$(printf 'clip_%04d.ppm' "$f")" 3 clip_tracks.dat "$f" 0.3 1 "$work/single/")
    wall=$(awk -v a="$wall" -v b="$w" 'BEGIN { printf "%.2f", a + b }')
    cpu=$(awk -v a="$cpu" -v b="$c" 'BEGIN { printf "%.2f", a + b }')
    if [ "$p" -gt "$peak" ]; then peak=$p; fi
  done
  echo "single $wall $cpu $peak" >>"$results"
}

# One batch run with the options "$@" (label: $1); checks its pictures.
batchRound() {
  local label=$1
  shift
  rm -rf "$work/batch"
  mkdir -p "$work/batch"
  local w c p
  read -r w c p < <(cd "$video" && timed "$build/labelspread" --quiet "$@" --frames "0:$last" clip_%04d.ppm 3 clip_tracks.dat 0.3 1 "$work/batch/")
  if ! diff -r "$work/single/KestrumResults" "$work/batch/KestrumResults" >/dev/null; then
    echo "bench: batch ($label) wrote other pictures than the single runs" >&2
    exit 1
  fi
  echo "$label $w $c $p" >>"$results"
}

for ((round = 1; round <= runs; round++)); do
  echo "round $round of $runs ..." >&2
  singleRound
  batchRound "batch-default"
  for j in $jobsList; do batchRound "batch-jobs$j" --jobs "$j"; done
done

echo
echo "$frames frames of $size, 4 labels, 3 segmentation files; medians of $runs rounds"
echo "(OMP_NUM_THREADS=${OMP_NUM_THREADS:-unset}, $(nproc) processors)"
printf "%-16s %10s %10s %10s\n" "run" "wall s" "cpu s" "peak MB"
for label in single batch-default $(for j in $jobsList; do echo "batch-jobs$j"; done); do
  grep "^$label " "$results" | awk -v label="$label" "$medianAwk"'
    { wall = wall " " $2; cpu = cpu " " $3; peak = peak " " $4 }
    END { printf "%-16s %10.2f %10.2f %10.0f\n", label, median(wall), median(cpu), median(peak) / 1024 }'
done
