#!/usr/bin/env bash
# Compares the console's Opus path (64 kbit/s VBR, 48 kHz input, the converter's defaults) with a
# bare libopusenc loop on the same input:
#   1. instructions (callgrind) on a 30 s music-like input: console / bare loop, the console
#      once with no filters (the path itself; goal <= 1.01) and once with the level meter and
#      the automatic gain control a recording usually has; 30 s spreads the console's fixed
#      costs (its start and the buffers it touches before recording) as a recording would
#   2. process CPU time on a 120 s input: console / opusenc --bitrate 64, in alternating runs
# Usage: tests/bench/opus_path.sh [build-dir]   (default build/release)
set -euo pipefail
# shellcheck source=tests/bench/lib.sh
source "$(dirname "$0")/lib.sh"
bare="$build/tests/bench/bare_opus"
# At the converter's own rate, so neither side resamples.
music 30 "$work/short44.wav"
music 120 "$work/long44.wav"
sox -q "$work/short44.wav" -r 48000 "$work/short.wav"
sox -q "$work/long44.wav" -r 48000 "$work/long.wav"

export XDG_CONFIG_HOME="$work/config"
a=$(instructions "$cli" --fast --input "file:$work/short.wav" 'encoder activate OPUS' \
  "output file \"$work/a.opus\"" record 'wait input' stop)
f=$(instructions "$cli" --fast --input "file:$work/short.wav" 'filter add 0 stats' 'filter add 1 norm' \
  'encoder activate OPUS' "output file \"$work/f.opus\"" record 'wait input' stop)
b=$(instructions "$bare" "$work/short.wav" "$work/b.opus")
echo "instructions, 30 s: console $a, with filters $f, bare libopusenc $b"
echo "ratio console / bare: $(ratio "$a" "$b") (goal <= 1.01), with filters / bare: $(ratio "$f" "$b")"

total_q=0
total_o=0
for run in 1 2 3; do
  q=$(cpu "$cli" --fast --input "file:$work/long.wav" 'encoder activate OPUS' \
    "output file \"$work/q.opus\"" record 'wait input' stop)
  o=$(cpu opusenc --quiet --bitrate 64 --comp 10 "$work/long.wav" "$work/o.opus")
  echo "run $run: console ${q}s, opusenc ${o}s"
  total_q=$(sum "$total_q" "$q")
  total_o=$(sum "$total_o" "$o")
done
echo "CPU time, 120 s: console ${total_q}s, opusenc ${total_o}s, ratio $(ratio "$total_q" "$total_o")"
