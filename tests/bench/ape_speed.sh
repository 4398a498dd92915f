#!/usr/bin/env bash
# APE encoder speed and size per level on 60 s of 44.1 kHz stereo music-like input (one thread),
# next to flac -5 on the same input in the same run.
# Usage: tests/bench/ape_speed.sh [build-dir]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Speed is the best of three runs, as other work on the machine only ever slows a run down.
for run in 1 2 3; do
  "$build/tests/bench/ape_speed" "$work/in.wav" >"$work/run$run"
done
echo "APE (x real time: best of 3 runs, from the encoding thread's CPU time; size includes the seek table)"
awk 'FNR == 1 { next }
     { level[FNR] = $1; speed = $2 + 0; if (speed > best[FNR]) { best[FNR] = speed; cpu[FNR] = $3 }
       size[FNR] = $4 }
     END { printf "level  x real time  CPU s  size/input\n"
           for (i = 2; i in level; ++i) printf "%5s  %9.0fx  %5.3f  %.4f\n", level[i], best[i], cpu[i], size[i] }' \
  "$work"/run1 "$work"/run2 "$work"/run3

input=$(stat -c %s "$work/in.wav")
flac_cpu=9999
for run in 1 2 3; do
  /usr/bin/time -f '%U %S' -o "$work/time" flac -5 -s -f -o "$work/in.flac" "$work/in.wav"
  flac_cpu=$(awk -v b="$flac_cpu" '{ t = $1 + $2; print (t < b ? t : b) }' "$work/time")
done
awk -v t="$flac_cpu" -v s="$(stat -c %s "$work/in.flac")" -v i="$input" \
  'BEGIN { printf "flac -5: CPU %.3f s (%.0fx real time), size/input %.4f\n", t, (t > 0 ? 60 / t : 0), s / i }'
