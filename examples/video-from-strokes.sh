#!/usr/bin/env bash
# Labels every frame of a video from strokes drawn on one or more frames.
#
#   examples/video-from-strokes.sh [OPTIONS] PATTERN FIRST:LAST STROKES K [STROKES K ...] OUT
#
# PATTERN: the frames, with one printf integer conversion (clip_%04d.png);
# each STROKES K pair: a picture of frame K's size with the strokes, one
# colour per label, on white or transparent; OUT: the results folder (made
# when missing). Options (before the positional arguments):
#   --classes FILE   the class table (INDEX NAME R G B or INDEX NAME #RRGGBB a
#                    line): labels are numbered by it and drawn in its colours
#   --antialiased    strokes drawn with a smoothing brush (see labelspread)
#   --quiet          no progress lines, only the summary
# Steps:
#   1. labelspread --quality --soft labels each frame K from its strokes;
#   2. pointtrack --follow-labels follows points through FIRST..LAST,
#      forward from the first labelled frame and backward from the last,
#      and labels them from the labelled frames and from each other
#      (OUT/tracks.dat; without --classes the class table of the stroke
#      colours, OUT/classes.txt);
#   3. key frames every KEY_STEP (30) frames, labelled one by one outward
#      from the strokes' frames by labelspread --quality --colour-model from
#      their tracks and the colour model of the strokes' frames and of the
#      key frame labelled nearest to them;
#   4. labelspread --quality --colour-model --frames labels every frame from
#      the labelled tracks and a colour model learnt from the frames of
#      steps 1 and 3 (a label with no track in a frame still competes where
#      its colours are), in the stroke colours: OUT/NAME_dense.ppm,
#      NAME_dense_soft.ppm, NAME_initialLabels.ppm and NAME_denseOUT.ppm for
#      every frame NAME.
# Progress lines on standard output, one summary line at the end. SIGINT or
# SIGTERM stops the step that runs (status 130 or 143).
# The programs come from PATH, or from the folder LABELSPREAD_BIN when set
# (a build folder). QUALITY=0 uses labelspread's default run instead, with
# LEVELS (3) segmentation files per frame (made next to the frames where
# missing) and ALPHA (0.3), and no key frames or colour model (steps 1, 2
# and 4). POINTTRACK_OPTIONS (for example "--spacing 6") goes to
# pointtrack; KEY_STEP (30) is the key frames' spacing.
set -euo pipefail

usage() {
  echo "usage: $0 [--classes FILE] [--antialiased] [--quiet] PATTERN FIRST:LAST STROKES K [STROKES K ...] OUT" >&2
  exit 1
}

classes='' antialiased=() quiet=0
while [ $# -gt 0 ]; do
  case $1 in
    --classes) [ $# -ge 2 ] || usage; classes=$2; shift 2 ;;
    --classes=*) classes=${1#--classes=}; shift ;;
    --antialiased) antialiased=(--antialiased); shift ;;
    --quiet) quiet=1; shift ;;
    --) shift; break ;;
    --*) echo "Error: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
if [ $# -lt 5 ] || [ $(($# % 2)) -ne 1 ]; then usage; fi
if [ -n "$classes" ] && [ ${#antialiased[@]} -gt 0 ]; then
  echo "Error: --classes already snaps antialiased edges to the classes; give one of --classes and --antialiased" >&2
  exit 1
fi
pattern=$1 range=$2
shift 2
out=${!#}
pairs=("${@:1:$#-1}")
bin=${LABELSPREAD_BIN:+${LABELSPREAD_BIN%/}/}
alpha=${ALPHA:-0.3}
key_step=${KEY_STEP:-30}
case $key_step in '' | *[!0-9]* | 0) echo "Error: KEY_STEP must be a whole number above 0, got \"$key_step\"" >&2; exit 1 ;; esac
key_step=$((10#$key_step))
if [ "${QUALITY:-1}" = 0 ]; then
  mode=(--make-segmentations)
  levels=${LEVELS:-3}
else
  mode=(--quality)
  levels=0
fi

if [ -n "$classes" ]; then
  [ -f "$classes" ] || { echo "Error: class table $classes not found" >&2; exit 2; }
  classes=$(cd "$(dirname "$classes")" && pwd)/$(basename "$classes")
fi
frames=() strokes=()
for ((i = 0; i < ${#pairs[@]}; i += 2)); do
  s=${pairs[i]} k=${pairs[i + 1]}
  case $k in '' | *[!0-9]*) echo "Error: K must be a frame number, got \"$k\"" >&2; exit 1 ;; esac
  k=$((10#$k))
  for seen in "${frames[@]}"; do
    [ "$seen" != "$k" ] || { echo "Error: frame $k has strokes twice" >&2; exit 1; }
  done
  [ -f "$s" ] || { echo "Error: strokes $s not found" >&2; exit 2; }
  frame_k=$(printf -- "$pattern" "$k")
  [ -f "$frame_k" ] || { echo "Error: frame $k ($frame_k) not found" >&2; exit 2; }
  frames+=("$k")
  strokes+=("$(cd "$(dirname "$s")" && pwd)/$(basename "$s")")
done

mkdir -p "$out"
out=${out%/}
work=$(mktemp -d "${TMPDIR:-/tmp}/video-from-strokes.XXXXXX")
case $work in *,*) echo "Error: the temporary folder $work holds a comma; set TMPDIR" >&2; rm -rf "$work"; exit 2 ;; esac
child=''
# A step runs in the background, where bash ignores SIGINT: it is stopped
# by SIGTERM either way (and cleans up as it does for that signal).
stop() {
  [ -z "$child" ] || kill -TERM "$child" 2>/dev/null || true
  [ -z "$child" ] || wait "$child" 2>/dev/null || true
  rm -rf "$work"
  echo "Stopped by SIG$1" >&2
  exit "$2"
}
trap 'rm -rf "$work"' EXIT
trap 'stop INT 130' INT
trap 'stop TERM 143' TERM
# Runs a step as a child the traps can stop; a failing step ends the script
# with its status.
step() {
  "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=''
  [ "$status" -eq 0 ] || exit "$status"
}
say() { [ "$quiet" = 1 ] || echo "$@"; }
start=$(date +%s.%N)

table=()
[ -z "$classes" ] || table=(--classes "$classes")
labellings='' memberships='' labelframes='' models=''
for ((i = 0; i < ${#frames[@]}; i++)); do
  k=${frames[i]}
  frame_k=$(printf -- "$pattern" "$k")
  name=$(basename "$frame_k")
  name=${name%.*}
  say "step 1 of 4: frame $k from ${strokes[i]} ($((i + 1)) of ${#frames[@]})"
  step "${bin}labelspread" "${mode[@]}" "${table[@]}" "${antialiased[@]}" --soft --output-dir "$work/k$i" \
    "$frame_k" "$levels" "${strokes[i]}" "$alpha" >/dev/null
  labelframes+=${labelframes:+,}$k
  # The frame under a name without commas, for the list of --colour-model.
  ln -s "$(cd "$(dirname "$frame_k")" && pwd)/$(basename "$frame_k")" "$work/k$i/frame.${frame_k##*.}"
  models+=${models:+,}$work/k$i/frame.${frame_k##*.},$work/k$i/${name}_dense.ppm
  labellings+=${labellings:+,}$work/k$i/${name}_dense.ppm
  memberships+=${memberships:+,}$work/k$i/${name}_dense_soft.npy
done

say "step 2 of 4: tracks"
if [ -n "$classes" ]; then numbering=(--classes "$classes"); else numbering=(--write-classes "$out/classes.txt"); fi
quietly=()
[ "$quiet" = 0 ] || quietly=(--quiet)
# shellcheck disable=SC2086
step "${bin}pointtrack" ${POINTTRACK_OPTIONS:-} "${quietly[@]}" --follow-labels "${numbering[@]}" \
  --label-frame "$labelframes" --labelling "$labellings" --memberships "$memberships" \
  "$pattern" "$range" "$out/tracks.dat"

[ -n "$classes" ] || classes=$out/classes.txt
first=${range%%:*} last=${range##*:}
first=$((10#$first)) last=$((10#$last))
colour=()
if [ "${mode[0]}" = --quality ]; then
  # Key frames every KEY_STEP frames, labelled one by one outward from the
  # strokes' frames, each from its tracks and the colour model of the
  # strokes' frames and of the key frame labelled nearest to it: every
  # frame's colour model then learns from all of them, so it follows slow
  # changes (light, objects that turn) and a label with no track left in a
  # frame still competes where its colours are.
  keys=()
  for ((k = first; k <= last; k += key_step)); do
    case ",$labelframes," in *",$k,"*) ;; *) keys+=("$k") ;; esac
  done
  distance() { # frames from $1 to the nearest frame of the list $2
    local best=-1 f d
    for f in ${2//,/ }; do
      d=$(($1 > f ? $1 - f : f - $1))
      [ "$best" -ge 0 ] && [ "$best" -le "$d" ] || best=$d
    done
    echo "$best"
  }
  mapfile -t keys < <(for k in "${keys[@]}"; do echo "$(distance "$k" "$labelframes") $k"; done | sort -n -k1,1 -k2,2 | cut -d' ' -f2)
  say "step 3 of 4: ${#keys[@]} key frames"
  done_keys='' all=$models
  for ((i = 0; i < ${#keys[@]}; i++)); do
    k=${keys[i]}
    frame_k=$(printf -- "$pattern" "$k")
    name=$(basename "$frame_k")
    name=${name%.*}
    model=$models
    if [ -n "$done_keys" ] && [ "$(distance "$k" "$done_keys")" -lt "$(distance "$k" "$labelframes")" ]; then
      near=$(for d in ${done_keys//,/ }; do echo "$(distance "$k" "$d") $d"; done | sort -n -k1,1 -k2,2 | head -1 | cut -d' ' -f2)
      model+=,$work/key$near/frame.${frame_k##*.},$work/key$near/$(basename "$(printf -- "$pattern" "$near")" | sed 's/\.[^.]*$//')_dense.ppm
    fi
    mkdir -p "$work/key$k"
    ln -s "$(cd "$(dirname "$frame_k")" && pwd)/$(basename "$frame_k")" "$work/key$k/frame.${frame_k##*.}"
    step "${bin}labelspread" --quality --classes "$classes" --colour-model "$model" --output-dir "$work/key$k" \
      "$frame_k" 0 "$out/tracks.dat" "$k" >/dev/null
    done_keys+=${done_keys:+,}$k
    all+=,$work/key$k/frame.${frame_k##*.},$work/key$k/${name}_dense.ppm
  done
  colour=(--colour-model "$all")
fi

say "step 4 of 4: every frame"
step "${bin}labelspread" "${mode[@]}" "${quietly[@]}" "${colour[@]}" --classes "$classes" --frames "$range" --output-dir "$out" \
  "$pattern" "$levels" "$out/tracks.dat" "$alpha" 1

first=${range%%:*} last=${range##*:}
count=$((10#$last - 10#$first + 1))
awk -v n="$count" -v p="${#frames[@]}" -v s="$start" -v e="$(date +%s.%N)" -v o="$out" \
  'BEGIN { t = e - s; printf "labelled %d frames from %d strokes pictures in %.0f s (%.2f frames/s): %s\n", n, p, t, n / (t > 0 ? t : 1), o }'
