#!/usr/bin/env bash
# Benchmark of labelspread on generated scenes.
#
#   bash bench/run.sh
#
# Builds a Release tree (build-bench unless BENCH_BUILD is set), writes the
# workloads with makeexample (scenes of 320 x 240, 640 x 480, 1280 x 960 and
# 1920 x 1080 with 2 and 4 labels and three nested segmentation files; the bytes depend
# only on the size and label count), then runs labelspread on each of them
# with the default (fast) solver and with the reference solver
# (LABELSPREAD_SOLVER=reference) side by side, one after the other in every
# round, and checks that both write the same pictures.
#
# Printed per workload and solver, as medians over the rounds: wall time,
# processor time (user + system), peak resident memory (GNU time), and the
# wall time split into building (the hierarchy; for the fast solver its flat
# layout and data term), solving and the rest (input, resampling, outputs),
# from labelspread's LABELSPREAD_TIMING report.
#
# Settings (environment):
#   BENCH_RUNS=3          rounds per workload
#   BENCH_SIZES="320x240 640x480 1280x960 1920x1080"
#   BENCH_LABELS="2 4"
#   BENCH_REFERENCE_MAX=640x480   largest size on which the reference solver
#                         runs every round; above it, it runs once
#                         (BENCH_REFERENCE_LARGE=0 skips it there)
#   BENCH_REFERENCE_SKIP=1280x960   above this size the reference solver is
#                         skipped (one run takes minutes there), with the
#                         reason printed; "none" runs it once there too
#   BENCH_THREADS         OMP_NUM_THREADS for labelspread (default: unset)
#   BENCH_WORK=/tmp/labelspread-bench   workloads and outputs
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
work="${BENCH_WORK:-/tmp/labelspread-bench}"
runs="${BENCH_RUNS:-3}"
sizes="${BENCH_SIZES:-320x240 640x480 1280x960 1920x1080}"
labelCounts="${BENCH_LABELS:-2 4}"
refMax="${BENCH_REFERENCE_MAX:-640x480}"
refLarge="${BENCH_REFERENCE_LARGE:-1}"
refSkip="${BENCH_REFERENCE_SKIP:-1280x960}"

buildRelease

pixels() { local w=${1%x*} h=${1#*x}; echo $((w * h)); }

mkdir -p "$work"
results="$work/results.txt"
: >"$results"
skipped="$work/skipped.txt"
: >"$skipped"

# One run: appends "workload solver wall cpu peakKB hierarchy solver" to the
# results file and leaves the pictures in $work/out-<solver>.
runOnce() {
  local dir=$1 workload=$2 solver=$3
  local out="$work/out-$solver/"
  rm -rf "$out"
  mkdir -p "$out"
  local env=(LABELSPREAD_TIMING=1)
  [ "$solver" = reference ] && env+=(LABELSPREAD_SOLVER=reference)
  [ -n "${BENCH_THREADS:-}" ] && env+=(OMP_NUM_THREADS="$BENCH_THREADS")
  env "${env[@]}" "$timeTool" -f "measured %e %U %S %M" -o "$work/time.txt" \
    "$build/labelspread" "$dir/scene.ppm" 3 scene_labels.ppm 0 0.3 0 "$out" >/dev/null 2>"$work/err.txt"
  local measured timing
  measured=$(grep '^measured' "$work/time.txt")
  timing=$(grep '^timing:' "$work/err.txt")
  echo "$workload $solver $(echo "$measured" | awk '{printf "%s %.2f %s", $2, $3 + $4, $5}')" \
    "$(echo "$timing" | awk '{print $3, $6}')" >>"$results"
}

samePictures() {
  local a="$work/out-fast/KestrumResults" b="$work/out-reference/KestrumResults"
  for suffix in _dense_soft _dense; do
    cmp -s "$a/scene$suffix.ppm" "$b/scene$suffix.ppm" || return 1
  done
}

for size in $sizes; do
  w=${size%x*}
  h=${size#*x}
  for labels in $labelCounts; do
    workload="${size}/${labels}"
    dir="$work/scene-$w-$h-$labels"
    mkdir -p "$dir"
    [ -f "$dir/scene_seg2.ppm" ] || "$build/makeexample" "$dir" "$w" "$h" "$labels" scene >/dev/null
    refEvery=1
    [ "$(pixels "$size")" -gt "$(pixels "$refMax")" ] && refEvery=0
    refOnce=$refLarge
    if [ "$refSkip" != none ] && [ "$(pixels "$size")" -gt "$(pixels "$refSkip")" ]; then
      refEvery=0
      refOnce=0
      echo "$workload: reference solver skipped (above $refSkip one run takes minutes; BENCH_REFERENCE_SKIP=none runs it once)" >>"$skipped"
    fi
    for ((r = 1; r <= runs; r++)); do
      echo "  $workload round $r" >&2
      runOnce "$dir" "$workload" fast
      if [ $refEvery = 1 ] || { [ $r = 1 ] && [ "$refOnce" = 1 ]; }; then
        runOnce "$dir" "$workload" reference
        if ! samePictures; then
          echo "bench: fast and reference pictures differ on $workload" >&2
          exit 1
        fi
      fi
    done
  done
done

# Medians per workload and solver, then the ratio reference / fast.
echo
echo "labelspread benchmark: medians of $runs rounds (reference above $refMax: one round)"
echo "threads: ${BENCH_THREADS:-default ($(nproc) processors)}; wall/processor/parts in seconds, peak memory in MB"
echo
awk "$medianAwk"'
{
  key = $1 " " $2
  if (!(key in wall)) order[++count] = key
  wall[key] = wall[key] " " $3; cpu[key] = cpu[key] " " $4; peak[key] = peak[key] " " $5
  hier[key] = hier[key] " " $6; solve[key] = solve[key] " " $7; rest[key] = rest[key] " " ($3 - $6 - $7)
}
END {
  printf "%-14s %-10s %8s %10s %8s %10s %8s %8s\n", "workload", "solver", "wall", "processor", "peak MB", "hierarchy", "solver", "rest"
  for (i = 1; i <= count; i++) {
    k = order[i]; split(k, p, " ")
    mw[k] = median(wall[k]); ms[k] = median(solve[k])
    printf "%-14s %-10s %8.2f %10.2f %8.0f %10.2f %8.2f %8.2f\n", p[1], p[2], mw[k], median(cpu[k]), median(peak[k]) / 1024, median(hier[k]), ms[k], median(rest[k])
  }
  print ""
  printf "%-14s %16s %16s\n", "workload", "wall ref/fast", "solver ref/fast"
  for (i = 1; i <= count; i++) {
    k = order[i]; split(k, p, " ")
    if (p[2] != "fast") continue
    r = p[1] " reference"
    if (r in mw && mw[k] > 0 && ms[k] > 0) printf "%-14s %16.1f %16.1f\n", p[1], mw[r] / mw[k], ms[r] / ms[k]
  }
  print ""
  for (i = 1; i <= count; i++) {
    k = order[i]; split(k, p, " "); split(p[1], s, "/")
    if (p[2] != "fast" || (s[1] != "1280x960" && s[1] != "1920x1080")) continue
    base = "640x480/" s[2] " fast"
    if (base in mw && mw[base] > 0) printf "fast wall %s / 640x480, %s labels: %.1f\n", s[1], s[2], mw[k] / mw[base]
  }
}' "$results"
if [ -s "$skipped" ]; then
  echo
  cat "$skipped"
fi
