#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers)
# and runs each for a bounded time from its seed corpus.
# Usage: tests/fuzz/run.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$out"
flags=(-std=c++17 -O1 -g -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fopenmp
       -I"$root/lib")
lib=("$root"/lib/*.cpp)
# The PNG and JPEG decoders the image reader dispatches to.
libs=(-lpng -ljpeg)

# A program's sources without its main, and its include folder.
sources() {
  echo "$(ls "$root/src/$1"/*.cpp | grep -v '/main\.cpp$' | tr '\n' ' ') -I$root/src/$1"
}

# target name -> extra sources and include folders
declare -A extra=(
  [ImageReaderFuzz]=""
  [TrackReaderFuzz]=""
  [TrackrasterReaderFuzz]="$(sources trackraster)"
  [LabelspreadPipelineFuzz]="$(sources labelspread) $(sources trackraster) $(sources segpyramid)"
)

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

status=0
for target in "${!extra[@]}"; do
  # shellcheck disable=SC2086
  clang++ "${flags[@]}" "$root/tests/fuzz/$target.cpp" "${lib[@]}" ${extra[$target]} "${libs[@]}" -o "$out/$target"
  corpus_seed="$root/tests/fuzz/corpus/${target%Fuzz}"
  work="$out/corpus-$target"
  mkdir -p "$work"
  echo "fuzzing $target for $seconds s"
  if ! "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$out/$target-" "$work" "$corpus_seed" > "$out/$target.log" 2>&1; then
    echo "FAILED: $target (see $out/$target.log)"
    tail -40 "$out/$target.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$out/$target.log" | head -2 || true
  fi
done
exit $status
