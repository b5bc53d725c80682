#!/usr/bin/env bash
# Cluster stages of CI, called from .ci/run:
#
#   bash .ci/cluster.sh packages      Debian's parallel (the tests run the
#                                     README's GNU parallel line), slurm-wlm
#                                     and munge
#   bash .ci/cluster.sh slurm BUILD   a one-node Slurm cluster on this machine
#                                     runs examples/slurm/labelspread-array.sh
#
# The Slurm stage installs BUILD's programs into a temporary prefix, makes a
# 12-frame video with makeexample and labels it once in one process. Then:
# the array script with 3 tasks gives every picture byte for byte, as arrays
# 0-2, 1-3 and 0-4:2, and refuses the list 0,1,5; a second
# submission has one task cancelled while it labels a frame, which leaves no
# partial picture and no temporary file, and submitted again it completes the
# video byte for byte. It stops the daemons it started. Where the cluster
# cannot be set up (packages, daemons), it says why and skips this stage
# only; a wrong result fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages() {
  export DEBIAN_FRONTEND=noninteractive
  local need=()
  command -v parallel >/dev/null || need+=(parallel)
  command -v slurmctld >/dev/null || need+=(slurm-wlm)
  command -v munged >/dev/null || need+=(munge)
  [ ${#need[@]} -eq 0 ] && return 0
  # Without them the Slurm stage and the GNU parallel test are skipped, each
  # saying why.
  apt-get update || true
  if ! apt-get install -y --no-install-recommends "${need[@]}"; then
    echo "cluster packages: ${need[*]} could not all be installed; GNU parallel alone:"
    apt-get install -y --no-install-recommends parallel || echo "cluster packages: GNU parallel not installed"
  fi
}

skip() {
  echo "Slurm stage skipped: $*"
  for log in "$work"/munged.log "$work"/slurmctld.log "$work"/slurmd.log; do
    [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
  exit 0
}

fail() {
  {
    echo "Slurm stage FAILED: $*"
    for log in "$work"/logs/*; do
      [ -s "$log" ] && { echo "--- $log"; cat "$log"; }
    done
  } >&2
  exit 1
}

pids=()
stop_daemons() {
  # Newest first: slurmd, slurmctld, munged.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.2; done
    kill -9 "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
  rm -rf "$work"
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

start_cluster() {
  for tool in munged mungekey slurmctld slurmd sbatch squeue scancel sinfo; do
    command -v $tool >/dev/null || skip "$tool not installed (Debian: slurm-wlm, munge)"
  done
  [ "$(id -u)" = 0 ] || skip "the daemons run as root here, this is uid $(id -u)"
  host=$(hostname -s)
  # The node as slurmd sees it: cores and memory of this machine.
  node=$(slurmd -C 2>/dev/null | head -n 1)
  case $node in NodeName=*) ;; *) skip "slurmd -C printed no node line: $node" ;; esac
  node="NodeName=$host NodeAddr=127.0.0.1 ${node#NodeName=* }"

  mungekey --create --keyfile="$work/munge.key" >/dev/null 2>&1 || skip "mungekey could not make a key"
  chmod 600 "$work/munge.key"
  mkdir -p /run/munge
  munged -F --force --socket="$work/munge.socket" --key-file="$work/munge.key" --pid-file="$work/munged.pid" \
    --log-file="$work/munged.log" --seed-file="$work/munged.seed" 2>>"$work/munged.log" &
  pids+=($!)
  wait_for 20 test -S "$work/munge.socket" || skip "munged did not start"

  mkdir -p "$work/state" "$work/spool"
  cat > "$work/slurm.conf" <<CONF
ClusterName=labelspreadci
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
KillWait=15
MinJobAge=5
SlurmdTimeout=60
$node State=UNKNOWN
PartitionName=ci Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$work/slurm.conf
  slurmctld -D -i >>"$work/slurmctld.log" 2>&1 &
  pids+=($!)
  wait_for 30 scontrol ping || skip "slurmctld did not answer"
  slurmd -D >>"$work/slurmd.log" 2>&1 &
  pids+=($!)
  wait_for 60 sh -c "sinfo -h -N -o %t | grep -qx idle" || skip "the node did not come up idle ($(sinfo -h -N -o %t 2>&1))"
}

# Job id of an array submitted by sbatch --parsable; $1: the results folder,
# the rest: sbatch options (an --array among them replaces 0-2).
submit() {
  local results=$1
  shift
  mkdir -p "$work/logs"
  FRAMES=0:11 PATTERN=video/clip_%04d.ppm TRACKS=video/clip_tracks.dat RESULTS=$results \
    sbatch --parsable --array=0-2 --cpus-per-task=1 --mem=1G --time=10 --chdir="$work" \
    --output="$work/logs/%A_%a.out" "$@" "$PWD/examples/slurm/labelspread-array.sh"
}

# The pictures of folder $1 (completion records left out) against the
# one-process batch, byte for byte.
same_pictures() {
  diff -r -x '*.done' "$work/one/KestrumResults" "$1"
}

# Fails unless folder $1 holds, for every frame, all four pictures or none,
# and nothing else; prints the frames that are whole.
whole_frames() {
  local folder=$1 f count frames=0
  for f in $(seq -f %04g 0 11); do
    count=$(ls "$folder" | grep -c "^clip_${f}_.*\.ppm$" || true)
    [ "$count" = 0 ] || [ "$count" = 4 ] || fail "frame $f has $count of 4 pictures in $folder: $(ls "$folder" | grep "^clip_${f}_" | tr '\n' ' ')"
    [ "$count" = 4 ] && frames=$((frames + 1))
  done
  local others
  others=$(ls "$folder" | grep -v '^clip_[0-9]\{4\}\(_initialLabels\.ppm\|_dense_soft\.ppm\|_dense\.ppm\|_denseOUT\.ppm\|\.done\)$' || true)
  [ -z "$others" ] || fail "left in $folder: $others"
  echo "$frames"
}

slurm_stage() {
  local build=$1
  local started=$SECONDS
  work=$(mktemp -d /tmp/labelspread-slurm.XXXXXX)
  trap stop_daemons EXIT
  ctld_port=${SLURMCTLD_PORT:-6817}
  slurmd_port=${SLURMD_PORT:-6818}
  start_cluster
  echo "Slurm stage: one-node cluster up ($(sinfo -h -N -o '%N %c cores %m MB'))"

  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  export PATH=$work/prefix/bin:$PATH
  makeexample --frames 12 "$work/video" 160 120 4 clip >/dev/null
  (cd "$work" && mkdir one && OMP_NUM_THREADS=1 labelspread --frames 0:11 --quiet video/clip_%04d.ppm 3 \
    video/clip_tracks.dat 0.3 1 one/) || fail "the one-process batch failed"

  # 1. The array over the whole video, with indices from 0, from 1 and with
  # a step.
  local array
  for array in 0-2 1-3 0-4:2; do
    submit "whole$array/" --array="$array" --wait >/dev/null || fail "the array job $array failed"
    same_pictures "$work/whole$array/KestrumResults" || fail "array $array pictures differ from the one-process batch"
    echo "Slurm stage: 3 array tasks ($array) gave the 48 pictures of the one-process batch"
  done
  # Indices not evenly spaced: each task refuses, nothing is labelled.
  if submit uneven/ --array=0,1,5 --wait >/dev/null; then fail "the array 0,1,5 was not refused"; fi
  grep -q "are not evenly spaced" "$work"/logs/*_5.out || fail "the array 0,1,5 was refused without a reason"
  [ ! -e "$work/uneven/KestrumResults" ] || fail "the array 0,1,5 labelled frames"
  echo "Slurm stage: the array 0,1,5 was refused"

  # 2. One task cancelled while it labels a frame, then the array again.
  local job folder=$work/again/KestrumResults frame=
  job=$(submit again/)
  local until=$((SECONDS + 120))
  # A frame before the last three: its task has a frame after it, so it is
  # still running when the cancel comes even if that frame has just ended.
  while [ -z "$frame" ] && [ $SECONDS -lt $until ]; do
    for f in $(seq 0 8); do
      local base=clip_$(printf %04d "$f")
      # Being written: temporary files, not yet its set in place.
      if [ -d "$folder" ] && ls "$folder" | grep -q "^${base}_.*\.tmp" && [ ! -e "$folder/$base.done" ]; then
        frame=$f
        break
      fi
    done
    sleep 0.02
  done
  [ -n "$frame" ] || fail "no frame was seen in progress"
  local task=$((frame % 3))
  scancel "${job}_$task"
  wait_for 120 sh -c "[ -z \"\$(squeue -h -j $job)\" ]" || fail "array job $job did not end"
  local finished
  finished=$(whole_frames "$folder") || exit 1
  local said
  said=$(grep "Stopped by SIGTERM: .* frames finished; run it again with --skip-existing" "$work/logs/${job}_$task.out") ||
    fail "task $task did not say it was stopped"
  [ "$finished" -lt 12 ] || fail "the cancelled task finished all its frames before it was stopped"
  echo "Slurm stage: task $task cancelled during frame $frame; it said \"$said\"; $finished whole frames and nothing else left"
  submit again/ --wait >/dev/null || fail "the resubmitted array job failed"
  same_pictures "$folder" || fail "resubmitted array pictures differ from the one-process batch"
  echo "Slurm stage: resubmitted with --skip-existing, the video equals the one-process batch ($((SECONDS - started)) s)"
}

case ${1:-} in
  packages) packages ;;
  slurm) slurm_stage "${2:?build folder}" ;;
  *) echo "usage: $0 packages | slurm BUILD" >&2; exit 1 ;;
esac
