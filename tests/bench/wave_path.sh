#!/usr/bin/env bash
# Compares the whole WAVE path of the console (file input, statistics and smart normalization in the
# chain) with sox writing the same format from the same 60 s input, in alternating runs:
#   process CPU time for PCM, IMA ADPCM and Microsoft ADPCM, 44.1 kHz stereo, console / sox
# then each codec alone (MB/s of PCM input) from acm_codec_bench.
# Usage: tests/bench/wave_path.sh [build-dir]   (default build/release)
set -euo pipefail
# shellcheck source=tests/bench/lib.sh
source "$(dirname "$0")/lib.sh"
codecs="$build/tests/bench/acm_codec_bench"
music 60 "$work/long.wav"

# The destination formats as the settings store keeps them (44.1 kHz stereo input).
in='01,00,02,00,44,ac,00,00,10,b1,02,00,04,00,10,00,00,00'
declare -A out=(
  [pcm]='01,00,02,00,44,ac,00,00,10,b1,02,00,04,00,10,00,00,00'
  [ima]='11,00,02,00,44,ac,00,00,db,ac,00,00,00,08,04,00,02,00,f9,07'
  [ms]='02,00,02,00,44,ac,00,00,47,ad,00,00,00,08,04,00,20,00,f4,07,07,00,00,01,00,00,00,02,00,ff,00,00,00,00,c0,00,40,00,f0,00,00,00,cc,01,30,ff,88,01,18,ff'
)
declare -A sox_encoding=([pcm]=signed-integer [ima]=ima-adpcm [ms]=ms-adpcm)
mkdir -p "$work/config/quillwave"
{
  echo REGEDIT4
  for f in pcm ima ms; do
    size=$(( ($(tr -cd , <<<"${out[$f]}" | wc -c) + 1) ))
    printf '\n[HKEY_CURRENT_USER\\SOFTWARE\\WaveBench\\%s\\Encoder Settings]\n"Active"="WACM"\n' "$f"
    printf '\n[HKEY_CURRENT_USER\\SOFTWARE\\WaveBench\\%s\\Encoder Settings\\WACM]\n' "$f"
    printf '"Rate"=dword:0000ac44\n"Channels"=dword:00000002\n"BPS"=dword:00000010\n'
    printf '"InSize"=dword:00000012\n"In"=hex:%s\n"OutSize"=dword:%08x\n"Out"=hex:%s\n' "$in" "$size" "${out[$f]}"
  done
} >"$work/config/quillwave/registry.reg"
export XDG_CONFIG_HOME="$work/config"

bytes=$(stat -c %s "$work/long.wav")
for f in pcm ima ms; do
  total_q=0
  total_s=0
  for run in 1 2 3 4 5; do
    q=$(cpu "$cli" --fast --input "file:$work/long.wav" 'filter add 0 stats' 'filter add 1 norm' \
      "encoder load preset registry \"\\SOFTWARE\\WaveBench\\$f\"" "output file \"$work/q.wav\"" record \
      'wait input' stop)
    grep -qv $'^0\t$' "$work/out" && { echo "console failed:" >&2; cat "$work/out" >&2; exit 1; }
    s=$(cpu sox -D "$work/long.wav" -e "${sox_encoding[$f]}" "$work/s.wav")
    total_q=$(sum "$total_q" "$q")
    total_s=$(sum "$total_s" "$s")
  done
  echo "$f: console ${total_q}s, sox ${total_s}s (5 runs of 60 s), ratio $(ratio "$total_q" "$total_s" %.3f), console $(awk -v t="$total_q" -v b="$bytes" \
    'BEGIN {printf "%.0f", 5 * b / t / 1e6}') MB/s of input"
done

"$codecs" --benchmark_min_time=0.5 2>/dev/null | awk '/^Encode/ {print}'
