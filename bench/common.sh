# Shared by the benchmark scripts (sourced, not run): the repository root,
# the Release build folder (BENCH_BUILD, default build-bench), GNU time, and
# buildRelease, which configures that folder and builds labelspread and
# makeexample in it.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
timeTool=/usr/bin/time

if ! "$timeTool" -f "%e" true >/dev/null 2>&1; then
  echo "bench: GNU time is needed at $timeTool (Debian package: time)" >&2
  exit 1
fi

buildRelease() {
  echo "Building (Release) in $build ..." >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j2 --target labelspread makeexample >/dev/null
}
