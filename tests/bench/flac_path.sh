#!/usr/bin/env bash
# Compares the console's FLAC path (level 5) with a bare libFLAC loop on the same input:
#   1. instructions (callgrind) on a 60 s music-like input: console / bare loop, the console
#      once with no filters (the path itself; goal <= 1.01) and once with the level meter and
#      the automatic gain control a recording usually has. libFLAC is cheap, so the console's
#      fixed costs (its start and the buffers it touches before recording, about 5 million
#      instructions) weigh on a short input: 60 s spreads them as a recording would.
#   2. process CPU time on a 120 s input: console / flac -5, in alternating runs
# Usage: tests/bench/flac_path.sh [build-dir]   (default build/release)
set -euo pipefail
# shellcheck source=tests/bench/lib.sh
source "$(dirname "$0")/lib.sh"
bare="$build/tests/bench/bare_flac"
music 60 "$work/sixty.wav"
music 120 "$work/long.wav"

export XDG_CONFIG_HOME="$work/config"
a=$(instructions "$cli" --fast --input "file:$work/sixty.wav" 'encoder activate FLAC' \
  "output file \"$work/a.flac\"" record 'wait input' stop)
f=$(instructions "$cli" --fast --input "file:$work/sixty.wav" 'filter add 0 stats' 'filter add 1 norm' \
  'encoder activate FLAC' "output file \"$work/f.flac\"" record 'wait input' stop)
b=$(instructions "$bare" "$work/sixty.wav" "$work/b.flac")
echo "instructions, 60 s: console $a, with filters $f, bare libFLAC $b"
echo "ratio console / bare: $(ratio "$a" "$b") (goal <= 1.01), with filters / bare: $(ratio "$f" "$b")"

total_q=0
total_o=0
for run in 1 2 3; do
  q=$(cpu "$cli" --fast --input "file:$work/long.wav" 'encoder activate FLAC' \
    "output file \"$work/q.flac\"" record 'wait input' stop)
  o=$(cpu flac -s -f -5 -o "$work/o.flac" "$work/long.wav")
  echo "run $run: console ${q}s, flac -5 ${o}s"
  total_q=$(sum "$total_q" "$q")
  total_o=$(sum "$total_o" "$o")
done
echo "CPU time, 120 s: console ${total_q}s, flac -5 ${total_o}s, ratio $(ratio "$total_q" "$total_o")"
