#!/bin/bash
# A whole video as one Slurm array job: task K of the N array tasks (indices
# 0 to N-1) labels the frames f with (f - FIRST) mod N = K, with as many
# frames at a time as Slurm gives it cores. A task that is stopped (time
# limit, pre-emption, scancel) removes the pictures of the frames it had not
# finished and says how many it finished; submitted again, the array labels
# only the frames whose pictures are missing (--skip-existing).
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
# One thread per frame, one frame per core.
export OMP_NUM_THREADS=1
exec labelspread --frames "$frames" --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" --skip-existing --quiet "$pattern" "$levels" "$tracks" 0.3 1 "$results"
