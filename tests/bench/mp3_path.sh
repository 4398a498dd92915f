#!/usr/bin/env bash
# Compares the whole MP3 path of the console with a bare libmp3lame loop on the same input:
#   1. instructions (callgrind) on a 10 s music-like input: console / bare loop
#   2. process CPU time on a 120 s input: console / lame --preset standard, in alternating runs
# Both sides at the converter's defaults: VBR, preset Standard, joint stereo.
# Usage: tests/bench/mp3_path.sh [build-dir]   (default build/release)
set -euo pipefail
# shellcheck source=tests/bench/lib.sh
source "$(dirname "$0")/lib.sh"
bare="$build/tests/bench/bare_lame"
music 10 "$work/ten.wav"
music 120 "$work/long.wav"

# The console's whole path: statistics and normalization (smart, its default) in the chain, MP3 at defaults.
chain=('filter add 0 stats' 'filter add 1 norm' 'encoder activate LMP3')

export XDG_CONFIG_HOME="$work/config"
if [ "$("$cli" 'encoder get exists LMP3')" != "$(printf '0\t1')" ]; then
  echo "the console finds no MP3 encoder library" >&2
  exit 1
fi
a=$(instructions "$cli" --fast --input "file:$work/ten.wav" "${chain[@]}" "output file \"$work/a.mp3\"" record 'wait input' stop)
b=$(instructions "$bare" "$work/ten.wav" "$work/b.mp3")
echo "instructions, 10 s: console $a, bare libmp3lame $b, ratio $(ratio "$a" "$b")"

total_q=0
total_l=0
for run in 1 2 3; do
  q=$(cpu "$cli" --fast --input "file:$work/long.wav" "${chain[@]}" "output file \"$work/q.mp3\"" record 'wait input' stop)
  l=$(cpu lame --silent --preset standard "$work/long.wav" "$work/l.mp3")
  echo "run $run: console ${q}s, lame ${l}s"
  total_q=$(sum "$total_q" "$q")
  total_l=$(sum "$total_l" "$l")
done
echo "CPU time, 120 s: console ${total_q}s, lame ${total_l}s, ratio $(ratio "$total_q" "$total_l")"
