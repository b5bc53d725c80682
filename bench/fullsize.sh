#!/usr/bin/env bash
# The quality mode on photographs at their real size, this tree against an
# earlier one, side by side.
#
#   bash bench/fullsize.sh
#
# Builds this tree (Release, BENCH_BUILD, default build-bench; BENCH_AFTER=DIR
# takes the labelspread of a build folder instead) and the earlier one: BENCH_BEFORE=DIR takes the labelspread of a build folder
# that is already there; otherwise the commit BENCH_BASE (default HEAD~1)
# is checked out in a temporary worktree and built there (Release,
# BUILD_TESTING off). Makes the photographs with bench/fullsizephoto.py
# (numpy; BENCH_PYTHON, default /usr/bin/python3): BENCH_SOURCE=DIR/NAME.ppm with NAME_labels.ppm beside it (default
# examples/scene.ppm, 4 labels) scaled up to each of BENCH_SIZES (default
# "640x480 1920x1440 4032x3024") with sensor-like noise. Runs
# `labelspread --quality IMAGE 0 LABELS 0 0.3 0 OUT` (segmentations made in
# memory) with each of BENCH_THREADS (OMP_NUM_THREADS, default "1 2"),
# before and after in turn in every round (BENCH_RUNS rounds, default 3),
# and prints medians of processor time (user + system), wall time and peak
# memory (GNU time), the solver's iterations and whether the two wrote the
# same soft labelling. BENCH_DEFAULT=1 adds the default run (no option) at
# the largest size, once per round. BENCH_WORK: the folder of the pictures
# and outputs (default /tmp/labelspread-bench-fullsize).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
work="${BENCH_WORK:-/tmp/labelspread-bench-fullsize}"
runs="${BENCH_RUNS:-3}"
sizes="${BENCH_SIZES:-640x480 1920x1440 4032x3024}"
threadsList="${BENCH_THREADS:-1 2}"
source="${BENCH_SOURCE:-$root/examples/scene.ppm}"
sourceLabels="${source%.ppm}_labels.ppm"
mkdir -p "$work"

if [ -n "${BENCH_AFTER:-}" ]; then
  after="$BENCH_AFTER/labelspread"
else
  buildRelease
  after="$build/labelspread"
fi
if [ -n "${BENCH_BEFORE:-}" ]; then
  before="$BENCH_BEFORE/labelspread"
else
  base="${BENCH_BASE:-HEAD~1}"
  tree="$work/before-tree"
  if [ ! -x "$tree/build/labelspread" ] || [ "$(git -C "$tree" rev-parse HEAD 2>/dev/null)" != "$(git -C "$root" rev-parse "$base")" ]; then
    echo "Building $base in $tree ..." >&2
    git -C "$root" worktree remove --force "$tree" 2>/dev/null || rm -rf "$tree"
    git -C "$root" worktree add --detach "$tree" "$base" >/dev/null 2>&1
    cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree/build" -j2 --target labelspread >/dev/null
  fi
  before="$tree/build/labelspread"
fi
[ -x "$before" ] || { echo "bench: no labelspread at $before" >&2; exit 1; }

largest=""
for size in $sizes; do
  w=${size%x*} h=${size#*x}
  [ -f "$work/photo$size.ppm" ] ||
    "${BENCH_PYTHON:-/usr/bin/python3}" "$root/bench/fullsizephoto.py" "$source" "$sourceLabels" "$w" "$h" "$work" "photo$size"
  largest=$size
done

results="$work/results.txt"
: >"$results"
# runOnce PROGRAM SIDE SIZE THREADS [OPTION]: one run, one line of results.
runOnce() {
  local program=$1 side=$2 size=$3 threads=$4 option=${5:-}
  local out="$work/out-$side-$size-$threads-${option:-default}/"
  rm -rf "$out"
  mkdir -p "$out"
  OMP_NUM_THREADS=$threads "$timeTool" -f "%e %U %S %M" -o "$work/time.txt" \
    "$program" $option "$work/photo$size.ppm" 0 "photo${size}_labels.ppm" 0 0.3 0 "$out" >"$work/log.txt" 2>&1
  local iterations
  iterations=$(sed -n 's/^quality mode: \([0-9]*\) iterations.*/\1/p' "$work/log.txt")
  echo "$size $threads ${option:-default} $side $(awk '{printf "%.2f %s %.0f", $2 + $3, $1, $4 / 1024}' "$work/time.txt") ${iterations:--}" >>"$results"
}

for ((r = 1; r <= runs; r++)); do
  for size in $sizes; do
    for threads in $threadsList; do
      echo "  round $r: $size, $threads thread(s)" >&2
      runOnce "$before" before "$size" "$threads" --quality
      runOnce "$after" after "$size" "$threads" --quality
    done
  done
  if [ "${BENCH_DEFAULT:-0}" = 1 ]; then
    echo "  round $r: default run at $largest" >&2
    runOnce "$before" before "$largest" 1
    runOnce "$after" after "$largest" 1
  fi
done

same() {
  local a="$work/out-before-$1-$2-$3/KestrumResults/photo$1_dense_soft.ppm"
  local b="$work/out-after-$1-$2-$3/KestrumResults/photo$1_dense_soft.ppm"
  cmp -s "$a" "$b" && echo yes || echo no
}

echo
echo "labelspread on a photograph scaled up from $(basename "$source") (segmentations made in memory)"
echo "before: $before"
echo "after:  $after"
echo "medians of $runs rounds; processor s = user + system; peak MB = largest resident set"
echo
printf "%-10s %7s %-9s | %9s %9s | %9s %9s | %8s %8s | %6s %6s | %s\n" size threads run \
  "proc bef" "proc aft" "wall bef" "wall aft" "MB bef" "MB aft" "it bef" "it aft" "same soft labelling"
awk "$medianAwk"'
{
  key = $1 " " $2 " " $3
  if (!(key in seen)) { seen[key] = 1; order[++count] = key }
  cpu[key, $4] = cpu[key, $4] " " $5; wall[key, $4] = wall[key, $4] " " $6; peak[key, $4] = peak[key, $4] " " $7
  it[key, $4] = $8
}
END {
  for (c = 1; c <= count; c++) {
    k = order[c]
    split(k, f, " ")
    printf "%s %s %s %.2f %.2f %.2f %.2f %.0f %.0f %s %s\n", f[1], f[2], f[3],
      median(cpu[k, "before"]), median(cpu[k, "after"]), median(wall[k, "before"]), median(wall[k, "after"]),
      median(peak[k, "before"]), median(peak[k, "after"]), it[k, "before"], it[k, "after"]
  }
}' "$results" | while read -r size threads run pb pa wb wa mb ma ib ia; do
  printf "%-10s %7s %-9s | %9s %9s | %9s %9s | %8s %8s | %6s %6s | %s\n" "$size" "$threads" "$run" \
    "$pb" "$pa" "$wb" "$wa" "$mb" "$ma" "$ib" "$ia" "$(same "$size" "$threads" "$run")"
done
