#!/bin/bash
# cmake --install into a fresh prefix: the six programs in PREFIX/bin and no
# file outside the prefix; with only PREFIX/bin and the system's folders on
# PATH, the README's example and video commands run on the installed
# programs and write what the build's own programs write.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 source=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$cmake" --install "$build" --prefix "$prefix" > "$tmp/install.log"
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
expected="./bin/labelscore ./bin/labelspread ./bin/makeexample ./bin/pointtrack ./bin/segpyramid ./bin/trackraster "
if [ "$installed" != "$expected" ]; then
  echo "installed: $installed"
  echo "expected:  $expected"
  exit 1
fi
while read -r file; do
  case $file in
    "$prefix"/*) ;;
    *) echo "installed outside the prefix: $file"; exit 1 ;;
  esac
done < "$build/install_manifest.txt"

export PATH=$prefix/bin:/usr/bin:/bin
export OMP_NUM_THREADS=1
for program in labelspread trackraster segpyramid makeexample labelscore pointtrack; do
  [ "$(command -v $program)" = "$prefix/bin/$program" ] || { echo "$program is not the installed one"; exit 1; }
  $program --version > /dev/null
done

# The example run.
mkdir "$tmp/work" "$tmp/work/examples"
cp "$source"/examples/scene* "$tmp/work/examples/"
cd "$tmp/work"
segpyramid examples/scene.ppm > /dev/null
labelspread examples/scene.ppm 3 scene_labels.ppm 0 0.3 2 > /dev/null
for i in 0 1 2; do
  cmp "examples/scene_seg$i.ppm" "$source/examples/scene_seg$i.ppm"
done
labelscore examples/scene_truth.ppm examples/KestrumResults/scene_dense.ppm > /dev/null
"$build/labelspread" examples/scene.ppm 3 scene_labels.ppm 0 0.3 2 "$tmp/" > /dev/null
for picture in scene_initialLabels scene_dense_soft scene_dense scene_denseOUT; do
  cmp "examples/KestrumResults/$picture.ppm" "$tmp/KestrumResults/$picture.ppm"
done

# The video: makeexample makes its folder, a batch labels it (12 pictures and
# a completion record per frame).
makeexample --frames 3 "$tmp/video" 80 60 4 clip > /dev/null
(cd "$tmp/video" && labelspread --frames 0:2 --quiet clip_%04d.ppm 3 clip_tracks.dat 0.3 1)
[ "$(ls "$tmp/video/KestrumResults" | grep -c "\.ppm$")" = 12 ] && [ "$(ls "$tmp/video/KestrumResults" | grep -c "\.done$")" = 3 ] || { ls "$tmp/video/KestrumResults"; exit 1; }
echo "installed programs: $expected"
