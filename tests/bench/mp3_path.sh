#!/usr/bin/env bash
# Compares the whole MP3 path of the console with a bare libmp3lame loop on the same input:
#   1. instructions (callgrind) on a 10 s music-like input: console / bare loop
#   2. process CPU time on a 120 s input: console / lame --preset standard, in alternating runs
# Both sides at the converter's defaults: VBR, preset Standard, joint stereo.
# Usage: tests/bench/mp3_path.sh [build-dir]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
cli="$build/src/quillwave-cli"
bare="$build/tests/bench/bare_lame"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Music-like: a chord with a slow tremolo over soft noise, 44.1 kHz 16-bit stereo.
music() {
  sox -q -n -r 44100 -c 2 -b 16 "$2" synth "$1" sine 220 sine 277 sine 330 pinknoise \
    remix 1,2,3,4 1,2,4 tremolo 3 40 gain -n -3
}
music 10 "$work/ten.wav"
music 120 "$work/long.wav"

instructions() {
  rm -f "$work/cg.out"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.log" ||
    { cat "$work/cg.log" >&2; exit 1; }
  awk '/^summary:/ {print $2}' "$work/cg.out"
}

# The console's whole path: statistics and normalization (smart, its default) in the chain, MP3 at defaults.
chain=('filter add 0 stats' 'filter add 1 norm' 'encoder activate LMP3')

export XDG_CONFIG_HOME="$work/config"
if [ "$("$cli" 'encoder get exists LMP3')" != "$(printf '0\t1')" ]; then
  echo "the console finds no MP3 encoder library" >&2
  exit 1
fi
a=$(instructions "$cli" --fast --input "file:$work/ten.wav" "${chain[@]}" "output file \"$work/a.mp3\"" record 'wait input' stop)
b=$(instructions "$bare" "$work/ten.wav" "$work/b.mp3")
echo "instructions, 10 s: console $a, bare libmp3lame $b, ratio $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.4f", a / b}')"

cpu() {  # user+sys seconds of one command
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1
  awk '{print $1 + $2}' "$work/time"
}

total_q=0
total_l=0
for run in 1 2 3; do
  q=$(cpu "$cli" --fast --input "file:$work/long.wav" "${chain[@]}" "output file \"$work/q.mp3\"" record 'wait input' stop)
  l=$(cpu lame --silent --preset standard "$work/long.wav" "$work/l.mp3")
  echo "run $run: console ${q}s, lame ${l}s"
  total_q=$(awk -v t="$total_q" -v x="$q" 'BEGIN {print t + x}')
  total_l=$(awk -v t="$total_l" -v x="$l" 'BEGIN {print t + x}')
done
echo "CPU time, 120 s: console ${total_q}s, lame ${total_l}s, ratio $(awk -v a="$total_q" -v b="$total_l" 'BEGIN {printf "%.4f", a / b}')"
