#!/bin/bash
# A whole video as one Slurm array job: of the N array tasks, the K-th in
# index order (K from 0; any evenly spaced range of indices, such as 0-7,
# 1-8 or 0-14:2) labels the frames f with (f - FIRST) mod N = K, with as many
# frames at a time as Slurm gives it cores. An array whose indices are not
# evenly spaced (a list such as 1,2,5) is refused: some frames would belong
# to no task. A task that is stopped (time limit, pre-emption, scancel)
# keeps the earlier pictures of the frames it had not finished and says how
# many it finished; submitted again, the array labels only the frames whose
# completion record does not vouch for their pictures (--skip-existing).
#
#   sbatch examples/slurm/labelspread-array.sh
#   sbatch --array=0-15 examples/slurm/labelspread-array.sh        # 16 tasks
#   FRAMES=0:499 PATTERN=take2/clip_%04d.ppm TRACKS=take2/clip_tracks.dat \
#     RESULTS=take2-results/ sbatch examples/slurm/labelspread-array.sh
#
# Paths are taken from the folder sbatch is called in. labelspread must be on
# PATH on the nodes: `cmake --install build --prefix ~/.local` puts it into
# ~/.local/bin. The pictures go to RESULTS/KestrumResults/.
#SBATCH --job-name=labelspread-video
#SBATCH --array=0-7
#SBATCH --cpus-per-task=4
#SBATCH --mem=2G
#SBATCH --time=02:00:00
set -eu
frames=${FRAMES:-0:9999}
pattern=${PATTERN:-video/clip_%04d.ppm}
tracks=${TRACKS:-video/clip_tracks.dat}
levels=${LEVELS:-3}
results=${RESULTS:-results/}
mkdir -p "$results"
# The task's place among the array's indices: MIN, MIN + STEP, ... MAX.
id=${SLURM_ARRAY_TASK_ID:?not an array task: submit with sbatch --array}
min=${SLURM_ARRAY_TASK_MIN:?}
max=${SLURM_ARRAY_TASK_MAX:?}
step=${SLURM_ARRAY_TASK_STEP:-1}
count=${SLURM_ARRAY_TASK_COUNT:?}
if [ "$step" -lt 1 ] || [ $((min + (count - 1) * step)) -ne "$max" ] || [ $(((id - min) % step)) -ne 0 ]; then
  echo "Error: array indices $min-$max step $step ($count tasks) are not evenly spaced; submit a range such as --array=0-7 or --array=0-14:2" >&2
  exit 2
fi
shard=$(((id - min) / step))
# One thread per frame, one frame per core.
export OMP_NUM_THREADS=1
exec labelspread --frames "$frames" --shard "$shard/$count" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" --skip-existing --quiet "$pattern" "$levels" "$tracks" 0.3 1 "$results"
