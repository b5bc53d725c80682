#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers)
# and runs each for a bounded time from its seed corpus.
# Usage: tests/fuzz/run.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$out"
# -Wno-pass-failed: at -O1 clang does not vectorise, so every "omp simd"
# loop would be reported as not vectorised.
flags=(-std=c++17 -O1 -g -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fopenmp
       -Wno-pass-failed -I"$root/lib" -I"$root/tests/support")
mapfile -t lib < <(find "$root/lib" -name '*.cpp' | sort)
# The PNG and JPEG decoders the image reader dispatches to, and the digest.
libs=(-lpng -ljpeg -lxxhash)

# A program's sources without its main (its folder and subfolders), and its
# include folders: labelspread's include root, or every folder of another
# program.
sources() {
  local dir=$root/src/$1
  echo "$(find "$dir" -name '*.cpp' ! -path "$dir/main.cpp" | sort | tr '\n' ' ')"
  if [ "$1" = labelspread ]; then
    echo "-I$dir"
  else
    echo "$(find "$dir" -name '*.h' -printf '%h\n' | sort -u | sed 's/^/-I/' | tr '\n' ' ')"
  fi
}

# target name -> extra sources and include folders
declare -A extra=(
  [ImageReaderFuzz]=""
  [TrackReaderFuzz]=""
  [TrackrasterReaderFuzz]="$(sources trackraster)"
  [LabelspreadPipelineFuzz]="$(sources labelspread) $(sources trackraster)"
)

# The readers' targets also run fed through a pipe (FuzzFile.h), as inputs
# arrive from `cat file | program /dev/stdin`: NAMEPipeFuzz is NAMEFuzz.cpp
# built with FUZZ_THROUGH_PIPE, on NAMEFuzz's seed corpus.
pipe_fed=(ImageReaderFuzz TrackReaderFuzz TrackrasterReaderFuzz)

# Every listed target must exist, with its seed corpus: a missing one is a
# failure, not a target quietly left out.
for target in "${!extra[@]}"; do
  for need in "$root/tests/fuzz/$target.cpp" "$root/tests/fuzz/corpus/${target%Fuzz}"; do
    if [ ! -e "$need" ]; then
      echo "FAILED: $target: $need is missing"
      exit 1
    fi
  done
done

# fuzz NAME SOURCE_TARGET CORPUS_NAME [EXTRA CLANG FLAGS...]: builds and runs
# one target; a failure is reported and remembered in status.
status=0
fuzz() {
  local name=$1 source=$2 corpus=$3
  shift 3
  # shellcheck disable=SC2086
  clang++ "${flags[@]}" "$@" "$root/tests/fuzz/$source.cpp" "${lib[@]}" ${extra[$source]} "${libs[@]}" -o "$out/$name"
  local work="$out/corpus-$name"
  mkdir -p "$work"
  echo "fuzzing $name for $seconds s"
  # shellcheck disable=SC2086
  if ! "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $run_flags \
       -print_final_stats=1 -artifact_prefix="$out/$name-" "$work" "$root/tests/fuzz/corpus/$corpus" \
       > "$out/$name.log" 2>&1; then
    echo "FAILED: $name (see $out/$name.log)"
    tail -40 "$out/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$out/$name.log" | head -2 || true
  fi
}

run_flags=""
for target in "${!extra[@]}"; do
  fuzz "$target" "$target" "${target%Fuzz}"
done
# Fed through a pipe, a reader may not allocate what a header announces
# before the stream has delivered enough bytes to hold it: no single
# allocation for the small inputs fuzzed here comes near this limit.
run_flags="-malloc_limit_mb=1024"
for target in "${pipe_fed[@]}"; do
  fuzz "${target%Fuzz}PipeFuzz" "$target" "${target%Fuzz}" -DFUZZ_THROUGH_PIPE
done
exit $status
