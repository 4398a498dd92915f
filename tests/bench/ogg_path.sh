#!/usr/bin/env bash
# Compares the whole Ogg path of the console with a bare libvorbis loop on the same input:
#   1. instructions (callgrind) on a 10 s music-like input: console / bare loop
#   2. process CPU time on a 120 s input: console / oggenc -q 5, in alternating runs
# Usage: tests/bench/ogg_path.sh [build-dir]   (default build/release)
set -euo pipefail
# shellcheck source=tests/bench/lib.sh
source "$(dirname "$0")/lib.sh"
bare="$build/tests/bench/bare_vorbis"
music 10 "$work/ten.wav"
music 120 "$work/long.wav"

export XDG_CONFIG_HOME="$work/config"
a=$(instructions "$cli" --fast --input "file:$work/ten.wav" 'filter add 0 stats' 'filter add 1 norm' \
  'encoder activate OGG' "output file \"$work/a.ogg\"" record 'wait input' stop)
b=$(instructions "$bare" "$work/ten.wav" "$work/b.ogg")
echo "instructions, 10 s: console $a, bare libvorbis $b, ratio $(ratio "$a" "$b")"

total_q=0
total_o=0
for run in 1 2 3; do
  q=$(cpu "$cli" --fast --input "file:$work/long.wav" 'filter add 0 stats' 'filter add 1 norm' \
    'encoder activate OGG' "output file \"$work/q.ogg\"" record 'wait input' stop)
  o=$(cpu oggenc -Q -q 5 -o "$work/o.ogg" "$work/long.wav")
  echo "run $run: console ${q}s, oggenc ${o}s"
  total_q=$(sum "$total_q" "$q")
  total_o=$(sum "$total_o" "$o")
done
echo "CPU time, 120 s: console ${total_q}s, oggenc ${total_o}s, ratio $(ratio "$total_q" "$total_o")"
