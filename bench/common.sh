# Shared by the benchmark scripts (sourced, not run): the repository root,
# the Release build folder (BENCH_BUILD, default build-bench), GNU time,
# buildRelease, which configures that folder and builds labelspread and
# makeexample in it, and medianAwk, the awk function median(list) of a
# list of numbers separated by spaces (awk "$medianAwk"'...').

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

# The median of the numbers of a space-separated list (the mean of the two
# middle ones for an even count).
medianAwk='
function median(list,    n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}'
