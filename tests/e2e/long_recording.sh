#!/usr/bin/env bash
# Long unattended recordings from the test audio server. A stall of the program (SIGSTOP for 2 s,
# as at a suspend and resume) is no lost device: both programs record on, and the take is as long
# as the clock says, any gap filled with silence and marked. On a FAT file system (a small
# loop-mounted image, where the test runs as root and the kernel mounts it) the size limit of a
# file is known and the drive's time left is told.
# Usage: long_recording.sh <quillwave> <quillwave-cli>   (exit 77: no test audio server, skipped)
set -uo pipefail
app=$(realpath "$1")
cli=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
need_audio_server
mounts=()
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill -KILL "$p" 2>/dev/null; done
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
}
export QT_QPA_PLATFORM=offscreen

duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo 0; }
between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN {exit !(v >= lo && v <= hi)}'; }
# Every label line is "start<TAB>end<TAB>dropout", in order, inside the file's length.
labels_fit() {
  awk -F'\t' -v len="$2" 'NF != 3 || $3 != "dropout" || $1 > $2 || $2 > len + 0.001 || $1 < last {bad = 1}
    {last = $2} END {exit bad}' "$1"
}

# A fresh user who records uncompressed WAVE.
fresh() {
  export XDG_CONFIG_HOME="$work/$1/config" XDG_RUNTIME_DIR="$work/$1/runtime"
  mkdir -p "$XDG_CONFIG_HOME/quillwave" "$XDG_RUNTIME_DIR" "$work/$1/out"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n\n' \
    >"$XDG_CONFIG_HOME/quillwave/registry.reg"
  printf '[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings]\n"Active"="WACM"\n' \
    >>"$XDG_CONFIG_HOME/quillwave/registry.reg"
  cd "$work/$1/out" || exit 1
}

# 1. Stopped for 2 s in the middle of an 8 s take.
for program in console window; do
  fresh "stall-$program"
  if [ "$program" = console ]; then
    "$cli" --input default "encoder activate WACM" "output file \"$PWD/s.wav\"" record "sleep 8000" stop \
      >run.out 2>run.err &
  else
    "$app" -record -timelimit 8 -silent -tos -overwrite -output "$PWD/s.wav" >run.out 2>run.err &
  fi
  pid=$!
  pids+=("$pid")
  sleep 2.5
  kill -STOP "$pid"
  sleep 2
  kill -CONT "$pid"
  wait "$pid"
  code=$?
  d=$(duration s.wav)
  echo "$program: stalled take of 8 s recorded $d s; stderr: $(tr '\n' ' ' <run.err)"
  check "$program: a stall ends no recording (exit $code)" test "$code" -eq 0
  check "$program: and is not taken for a lost device" bash -c "! grep -q 'stopped delivering' run.err"
  # The sound server may keep what came during the stall; what it did not is silence now.
  check "$program: the take is as long as the clock says ($d s)" between "$d" 7.4 8.8
  if [ -e s.wav.labels.txt ]; then
    check "$program: its labels lie inside the take" labels_fit s.wav.labels.txt "$d"
    check "$program: and the dropouts are told" grep -q "dropout" run.err
  fi
done

# 2. A FAT32 drive: the largest file it holds, and the recording time left on it.
image="$work/fat.img"
if [ "$(id -u)" -eq 0 ] && command -v mkfs.vfat >/dev/null && truncate -s 40M "$image" &&
  mkfs.vfat -F 32 "$image" >/dev/null 2>&1 && mkdir -p "$work/fat" &&
  mount -o loop "$image" "$work/fat" 2>/dev/null; then
  mounts+=("$work/fat")
  fresh fat
  out=$("$cli" --fast --input "silence,length=5" "encoder activate WACM" "output file \"$work/fat/a.wav\"" \
    record "wait input" "statistics get file limit" "statistics get disk time" stop)
  limit=$(sed -n 5p <<<"$out" | cut -f2)
  left=$(sed -n 6p <<<"$out" | cut -f2)
  check "FAT32: a file holds at most 4 GiB - 1 there (got $limit)" test "$limit" = 4294967295
  # 40 MB hold about 3.5 minutes of 44.1 kHz stereo.
  check "FAT32: the time left is under 10 minutes (got $left ms)" between "$left" 1 600000
else
  echo "SKIP: no FAT32 image could be mounted here"
fi

# 3. A drive filling up under an uncompressed recording: the window stops while 15 s of its output
# are still free, with a finished file, instead of running the drive full.
if [ "$(id -u)" -eq 0 ] && mkdir -p "$work/small" && mount -t tmpfs -o size=5m tmpfs "$work/small"; then
  mounts+=("$work/small")
  fresh reserve
  timeout 120 "$app" -record -silent -tos -overwrite -output "$work/small/r.wav" >run.out 2>run.err
  code=$?
  free=$(df -B1 --output=avail "$work/small" | tail -1)
  d=$(duration "$work/small/r.wav")
  echo "reserve: stopped after $d s with $free bytes free"
  check "the safety stop ends the silent run with 1 (got $code)" test "$code" -eq 1
  check "the file is finished and decodes ($d s)" sox -V1 "$work/small/r.wav" -n
  # 10 s of 44.1 kHz stereo: the old fixed 2 MiB let the drive run down to about 1.1 MB.
  check "at least 10 s of output were still free ($free bytes)" test "$free" -ge 1764000
else
  echo "SKIP: no small file system could be mounted here"
fi

finish
