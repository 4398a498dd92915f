#!/usr/bin/env bash
# How long a cut holds up the one who asks for it when the APE file it ends must be rewritten:
# ten minutes of music-like audio recorded (a file that size has its seek table shrunk by moving
# every frame up, on every file system), then "output file" to the
# next file, timed from the command's line to its answer. "stop" of such a recording is timed too:
# it answers once the file is complete, however that is done.
# Usage: [SECONDS_OF_AUDIO=600] tests/bench/cut_stall.sh [build-dir] [runs]   (default build/release, 3 runs)
# Needs root to mount the file system; exits 77 when it cannot.
set -euo pipefail
# shellcheck source=tests/bench/lib.sh
source "$(dirname "$0")/lib.sh"
runs=${2:-3}
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  umount "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

skip() {
  echo "SKIP: $1"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "mounting a file system needs root"
# FAT32 where the kernel mounts it (where automatic cuts happen), else tmpfs.
fs=""
if truncate -s 600M "$work/fat.img" && mkfs.vfat -F 32 "$work/fat.img" >/dev/null 2>&1 &&
  mount -o loop "$work/fat.img" "$mnt" 2>/dev/null; then
  fs=vfat
elif mount -t tmpfs -o size=600m tmpfs "$mnt" 2>/dev/null; then
  fs=tmpfs
  rm -f "$work/fat.img"
else
  skip "neither a FAT32 image nor a tmpfs could be mounted"
fi

music "${SECONDS_OF_AUDIO:-600}" "$work/in.wav"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"

# One command to the console and its answer line; the milliseconds it took land in $took.
send() {
  local start=$EPOCHREALTIME line
  printf '%s\n' "$1" >&"${CLI[1]}"
  IFS= read -r line <&"${CLI[0]}"
  took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  case $line in 0*) ;; *) echo "\"$1\" answered \"$line\"" >&2; exit 1 ;; esac
}

echo "file system: $fs; input: ${SECONDS_OF_AUDIO:-600} s of 44.1 kHz 16-bit stereo, APE level 2000"
# "get ms" is a command that does nothing much, for scale.
echo "run  file MiB  get ms  cut ms  stop ms"
for run in $(seq "$runs"); do
  rm -f "$mnt"/*.ape
  coproc CLI { "$cli" --input "file:$work/in.wav" --fast; }
  send "encoder activate MONK"
  send "output file \"$mnt/a.ape\""
  send "record"
  send "wait input"
  send "statistics get file time"
  get=$took
  send "output file \"$mnt/b.ape\""
  cut=$took
  send "stop"
  send "output file \"$mnt/c.ape\""
  send "record"
  send "wait input"
  send "stop"
  stop=$took
  exec {CLI[1]}>&-
  wait "$CLI_PID" || true
  mib=$(awk -v s="$(stat -c %s "$mnt/a.ape")" 'BEGIN { printf "%.1f", s / 1048576 }')
  printf '%3d  %8s  %6s  %6s  %7s\n' "$run" "$mib" "$get" "$cut" "$stop"
done
