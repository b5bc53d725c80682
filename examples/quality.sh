#!/usr/bin/env bash
# Accuracy of labelspread, default run and --quality, on a quality set: cases
# CASE/ holding CASE.ppm, CASE_seg0.ppm ... CASE_seg2.ppm (nested
# segmentations), CASE_labels.ppm (sparse labels) and CASE_truth.ppm (true
# labelling in the label colours, pure white = void, not scored).
#
#   bash examples/quality.sh QUALITY_DIR [BUILD_DIR [WORK_DIR [STRIP_DIR]]]
#
# Every case runs (alpha 0.3) with the case's three segmentation files, with
# none (argument 2 = 0) and with segpyramid's three files, once as a default
# run and once with --quality; then again with dense points instead of the
# case's labels (one labelled pixel every 16 pixels in both directions, its
# colour taken from the truth, void pixels skipped). Each _dense.ppm is
# scored by labelscore. With STRIP_DIR, one picture strip per case is written
# there as quality_CASE.png: the image with the labels, the default result
# (the case's segmentation files) over the image, the quality result over the
# image. BUILD_DIR (default build) holds the programs; WORK_DIR (default: a
# new temporary folder, named at the end) receives copies and results.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: bash examples/quality.sh QUALITY_DIR [BUILD_DIR [WORK_DIR [STRIP_DIR]]]" >&2; exit 1; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
set_dir=$(cd "$1" && pwd)
build=$(cd "${2:-build}" && pwd)
work=${3:-$(mktemp -d)}
strips=${4:-}
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ -n "$strips" ]; then mkdir -p "$strips"; strips=$(cd "$strips" && pwd); fi
for p in segpyramid labelspread labelscore; do
  [ -x "$build/$p" ] || { echo "quality.sh: $build/$p is missing; build the programs first" >&2; exit 1; }
done

# Reference figures of the shared quality set (its README): a random walker
# and a colour-weighted geodesic nearest-stroke labelling, on the case's own
# labels; "-" for other cases.
reference() {
  case $1 in
    chelsea) echo "0.787 | 0.909" ;;
    coffee) echo "0.968 | 0.742" ;;
    syn_lowcon) echo "0.740 | 0.803" ;;
    syn_tex) echo "0.614 | 0.522" ;;
    rings) echo "0.973 | 0.744" ;;
    walls) echo "0.766 | 0.828" ;;
    materials_dots) echo "0.825 | 0.791" ;;
    chelsea_dots) echo "0.785 | 0.872" ;;
    coffee_dots) echo "0.894 | 0.852" ;;
    *) echo "- | -" ;;
  esac
}

accuracy() { "$build/labelscore" "$1" "$2" | awk '/^accuracy:/ { print $2 }'; }

# run MODE DIR CASE LEVELS LABELS TAG: labelspread into DIR/TAG_KestrumResults;
# prints the accuracy.
run() {
  local mode=$1 dir=$2 name=$3 levels=$4 labels=$5 tag=$6 opt=()
  [ "$mode" = quality ] && opt=(--quality)
  "$build/labelspread" "${opt[@]}" "$dir/$name.ppm" "$levels" "$labels" 0 0.3 1 "$dir/${tag}_" >"$dir/${tag}_log.txt"
  accuracy "$dir/${name}_truth.ppm" "$dir/${tag}_KestrumResults/${name}_dense.ppm"
}

cases=()
for d in "$set_dir"/*/; do
  name=$(basename "$d")
  [ -f "$d/${name}_truth.ppm" ] && cases+=("$name")
done
[ ${#cases[@]} -gt 0 ] || { echo "quality.sh: no case folders with CASE_truth.ppm in $set_dir" >&2; exit 1; }

sums=()
line() { # name then values; keeps sums for the mean row; with REFS set, the
         # reference figures follow
  local name=$1; shift
  printf '| %-10s |' "$name"
  local i=0
  for v in "$@"; do
    printf ' %s |' "$v"
    sums[$i]=$(awk -v a="${sums[$i]:-0}" -v b="$v" 'BEGIN { print a + b }')
    i=$((i + 1))
  done
  [ -n "${REFS:-}" ] && printf ' %s |' "$(reference "$name")"
  echo
}
mean() {
  printf '| %-10s |' "mean"
  for s in "${sums[@]}"; do printf ' %.4f |' "$(awk -v a="$s" -v n="${#cases[@]}" 'BEGIN { print a / n }')"; done
  echo
  sums=()
}

echo "Sparse labels (CASE_labels.ppm):"
echo
echo "| case | default, given files | default, none | default, segpyramid | quality, given files | quality, none | quality, segpyramid | random walker | geodesic |"
echo "|---|---|---|---|---|---|---|---|---|"
for name in "${cases[@]}"; do
  dir="$work/$name"
  mkdir -p "$dir/segpyramid"
  cp "$set_dir/$name/$name.ppm" "$set_dir/$name/${name}_seg"[0-2].ppm "$set_dir/$name/${name}_labels.ppm" \
    "$set_dir/$name/${name}_truth.ppm" "$dir/"
  chmod u+w "$dir"/*.ppm
  cp "$dir/$name.ppm" "$dir/${name}_labels.ppm" "$dir/${name}_truth.ppm" "$dir/segpyramid/"
  "$build/segpyramid" "$dir/segpyramid/$name.ppm" 3 >/dev/null
  python3 "$here/qualitytools.py" points "$dir/${name}_truth.ppm" "$dir/${name}_points.ppm" 16
  REFS=1 line "$name" \
    "$(run default "$dir" "$name" 3 "${name}_labels.ppm" default3)" \
    "$(run default "$dir" "$name" 0 "${name}_labels.ppm" default0)" \
    "$(run default "$dir/segpyramid" "$name" 3 "${name}_labels.ppm" default3)" \
    "$(run quality "$dir" "$name" 3 "${name}_labels.ppm" quality3)" \
    "$(run quality "$dir" "$name" 0 "${name}_labels.ppm" quality0)" \
    "$(run quality "$dir/segpyramid" "$name" 3 "${name}_labels.ppm" quality3)"
  if [ -n "$strips" ]; then
    python3 "$here/qualitytools.py" strip "$strips/quality_$name.png" "$dir/$name.ppm" "$dir/${name}_labels.ppm" \
      "$dir/default3_KestrumResults/${name}_denseOUT.ppm" "$dir/quality3_KestrumResults/${name}_denseOUT.ppm"
  fi
done
mean

echo
echo "Dense points (one every 16 pixels, from the truth):"
echo
echo "| case | default, given files | default, none | quality |"
echo "|---|---|---|---|"
for name in "${cases[@]}"; do
  dir="$work/$name"
  line "$name" \
    "$(run default "$dir" "$name" 3 "${name}_points.ppm" points_default3)" \
    "$(run default "$dir" "$name" 0 "${name}_points.ppm" points_default0)" \
    "$(run quality "$dir" "$name" 0 "${name}_points.ppm" points_quality0)"
done
mean
echo
echo "results in $work"
