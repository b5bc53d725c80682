#!/usr/bin/env bash
# Labels every frame of a video from strokes drawn on one frame.
#
#   examples/video-from-strokes.sh PATTERN FIRST:LAST STROKES K OUT
#
# PATTERN: the frames, with one printf integer conversion (clip_%04d.png);
# STROKES: a picture of frame K's size with the strokes, one colour per
# label, on white or transparent; OUT: the results folder (made when
# missing). Steps:
#   1. labelspread --quality --soft labels frame K from the strokes;
#   2. pointtrack follows points through FIRST..LAST and labels those that
#      pass through frame K where its labelling is sure (OUT/tracks.dat);
#   3. labelspread --quality --frames labels every frame from the labelled
#      tracks: OUT/NAME_dense.ppm, NAME_dense_soft.ppm, NAME_initialLabels.ppm
#      and NAME_denseOUT.ppm for every frame NAME.
# The programs come from PATH, or from the folder LABELSPREAD_BIN when set
# (a build folder). QUALITY=0 uses labelspread's default run instead, with
# LEVELS (3) segmentation files per frame (made next to the frames where
# missing) and ALPHA (0.3). POINTTRACK_OPTIONS (for example "--spacing 6")
# goes to pointtrack.
set -euo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 PATTERN FIRST:LAST STROKES K OUT" >&2
  exit 1
fi
pattern=$1 range=$2 strokes=$3 k=$4 out=$5
bin=${LABELSPREAD_BIN:+${LABELSPREAD_BIN%/}/}
alpha=${ALPHA:-0.3}
if [ "${QUALITY:-1}" = 0 ]; then
  mode=(--make-segmentations)
  levels=${LEVELS:-3}
else
  mode=(--quality)
  levels=0
fi

case $k in '' | *[!0-9]*) echo "Error: K must be a frame number, got \"$k\"" >&2; exit 1 ;; esac
[ -f "$strokes" ] || { echo "Error: strokes $strokes not found" >&2; exit 2; }
frame_k=$(printf -- "$pattern" "$k")
[ -f "$frame_k" ] || { echo "Error: frame $k ($frame_k) not found" >&2; exit 2; }

mkdir -p "$out"
work=$(mktemp -d "${out%/}/.video-from-strokes.XXXXXX")
trap 'rm -rf "$work"' EXIT
strokes_path=$(cd "$(dirname "$strokes")" && pwd)/$(basename "$strokes")
name=$(basename "$frame_k")
name=${name%.*}

"${bin}labelspread" "${mode[@]}" --soft --output-dir "$work/frame" \
  "$frame_k" "$levels" "$strokes_path" "$alpha" >/dev/null
# shellcheck disable=SC2086
"${bin}pointtrack" ${POINTTRACK_OPTIONS:-} --label-frame "$k" --labelling "$work/frame/${name}_dense.ppm" \
  --memberships "$work/frame/${name}_dense_soft.npy" "$pattern" "$range" "$work/tracks.dat"
mv "$work/tracks.dat" "${out%/}/tracks.dat"
"${bin}labelspread" "${mode[@]}" --quiet --frames "$range" --output-dir "$out" \
  "$pattern" "$levels" "${out%/}/tracks.dat" "$alpha" 1
