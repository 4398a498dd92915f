#!/usr/bin/env bash
# A night-long unattended recording, simulated: the console records `hours` hours of a tone as fast
# as it encodes (WAVE PCM, 8 kHz mono), cuts to the next file every hour, while the device loses
# `overrun-ms` of audio every `overrun-every` seconds. Checks: memory and open files stay flat,
# every file decodes, the files joined are exactly as long as the input ran (delivered audio plus
# the silence put in place of what was lost), every label lies where its gap is and the gap is
# silent. Prints the timings. Each file is checked and removed once the next one has begun, so
# eight hours need about 60 MB of disk at a time.
# Usage: tests/bench/night_run.sh [build-dir] [hours] [hour-seconds] [overrun-every] [overrun-ms]
#        (default build/release 8 3600 997 250; CI runs 8 30 7 250)
set -euo pipefail
# shellcheck source=tests/bench/lib.sh
source "$(dirname "$0")/lib.sh"
hours=${2:-8}
hour=${3:-3600}
every=${4:-997}
lost_ms=${5:-250}
rate=8000
total=$((hours * hour))
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"
failed=0
check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=$((failed + 1)); fi
}

# The format preset: PCM in and out, 8 kHz, mono, 16 bits.
python3 - "$work/night.qwp" "$rate" <<'PY'
import struct, sys
path, rate = sys.argv[1], int(sys.argv[2])
alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
def group(v):
    return "".join(alphabet[(v >> s) & 63] for s in (0, 6, 12, 18))
def text(b):
    out = group(len(b))
    for i in range(0, len(b), 3):
        chunk = b[i:i + 3]
        out += group(sum(x << (8 * k) for k, x in enumerate(chunk)))
    return out
pcm = struct.pack("<HHIIHHH", 1, 1, rate, rate * 2, 2, 16, 0)
open(path, "w").write(
    "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=WACM\n"
    f"[Encoder Settings WACM]\nRate={rate}\nChannels=1\nBPS=16\nInSize=18\nIn={text(pcm)}\n"
    f"OutSize=18\nOut={text(pcm)}\n")
PY

coproc CONSOLE { exec "$cli" --fast --input "tone:440:-6,length=$total,overrun=$every/$lost_ms" 2>"$work/console.err"; }
console_pid=$CONSOLE_PID
ask() {  # command -> its answer line's result; a status other than 0 fails the run
  local line
  echo "$1" >&"${CONSOLE[1]}"
  IFS= read -r line <&"${CONSOLE[0]}"
  if [ "${line%%$'\t'*}" != 0 ]; then
    echo "FAILED: \"$1\" answered \"$line\""
    exit 1
  fi
  answer=${line#*$'\t'}
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$console_pid/status"; }
# The label file of the current file is open or not yet, as its first gap has come or not.
open_files() { find "/proc/$console_pid/fd" -mindepth 1 -maxdepth 1 ! -lname '*.labels.txt' | wc -l; }

frames=0        # of the files checked so far
labels=()       # absolute start and end of every label, "start end"
silent_gaps=0
decoded=0
# Checks one finished file and removes it: it decodes, its labels lie inside it and are silent.
settle() {
  local f=$1 n lines start end
  if ! n=$(sox -V1 "$f" -t raw -e signed -b 16 - | wc -c); then
    echo "FAILED: $f does not decode"
    failed=$((failed + 1))
    return
  fi
  decoded=$((decoded + 1))
  n=$((n / 2))
  if [ -e "$f.labels.txt" ]; then
    while IFS=$'\t' read -r start end _; do
      labels+=("$(awk -v o="$frames" -v r="$rate" -v s="$start" -v e="$end" 'BEGIN {printf "%.6f %.6f", o / r + s, o / r + e}')")
      peak=$(sox -V1 "$f" -n trim "$start" "=$end" stat 2>&1 | awk '/^Maximum amplitude/ {print $3}')
      awk -v p="$peak" 'BEGIN {exit !(p == 0)}' && silent_gaps=$((silent_gaps + 1))
    done <"$f.labels.txt"
  fi
  frames=$((frames + n))
  rm -f "$f" "$f.labels.txt"
}

start=$(date +%s.%N)
ask "encoder load preset file \"$work/night.qwp\""
ask "output file \"$work/night1.wav\""
ask record
rss=()
fds=()
for h in $(seq 1 "$hours"); do
  if [ "$h" -lt "$hours" ]; then
    ask "wait time $((h * hour * 1000))"
    ask "output file \"$work/night$((h + 1)).wav\""
  else
    ask "wait input"
    ask "statistics get dropouts count"
    count=$answer
    ask "statistics get dropouts silence"
    silence_ms=$answer
    ask "statistics get stream time"
    stream_ms=$answer
  fi
  rss+=("$(rss_kib)")
  fds+=("$(open_files)")
  [ "$h" -lt "$hours" ] && settle "$work/night$h.wav"
done
ask stop
exec {CONSOLE[1]}>&-
wait "$console_pid" || { echo "FAILED: the console ended with $?"; failed=$((failed + 1)); }
end=$(date +%s.%N)
settle "$work/night$hours.wav"

expected=$(( (total - 1) / every ))  # overruns at every, 2 every, ... before the end
echo "hours $hours of $hour s, overrun of $lost_ms ms every $every s; wall $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}') s, $(awk -v a="$start" -v b="$end" -v t="$total" 'BEGIN {printf "%.0f", t / (b - a)}')x real time"
echo "memory (KiB) at each cut: ${rss[*]}"
echo "open files at each cut:   ${fds[*]}"
check "every file decodes ($decoded of $hours)" test "$decoded" -eq "$hours"
check "the files joined hold exactly the input's $total s ($frames frames)" test "$frames" -eq $((total * rate))
check "stream time agrees ($stream_ms ms)" test "$stream_ms" -eq $((total * 1000))
check "every overrun is counted ($count of $expected)" test "$count" -eq "$expected"
check "its silence is in the files ($silence_ms ms)" test "$silence_ms" -eq $((expected * lost_ms))
check "every gap is labelled (${#labels[@]})" test "${#labels[@]}" -eq "$expected"
check "and silent ($silent_gaps)" test "$silent_gaps" -eq "$expected"
placed=0
for k in $(seq 1 "$expected"); do
  read -r s e <<<"${labels[$((k - 1))]:-0 0}"
  awk -v s="$s" -v e="$e" -v want=$((k * every)) -v len="$lost_ms" \
    'BEGIN {exit !(s - want < 2e-6 && want - s < 2e-6 && (e - s) * 1000 - len < 2e-3 && len - (e - s) * 1000 < 2e-3)}' &&
    placed=$((placed + 1))
done
check "each label where its gap is ($placed of $expected)" test "$placed" -eq "$expected"
# Flat: after the first hour the program grows by no more than a little.
check "memory flat (${rss[1]:-${rss[0]}} -> ${rss[-1]} KiB)" test $((rss[-1] - ${rss[1]:-${rss[0]}})) -le 1024
first_fds=${fds[0]}
flat_fds=1
for n in "${fds[@]}"; do [ "$n" -eq "$first_fds" ] || flat_fds=0; done
check "open files flat (${fds[*]})" test "$flat_fds" -eq 1
test "$failed" -eq 0
