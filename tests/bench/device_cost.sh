#!/usr/bin/env bash
# CPU cost of recording from the default device of the test audio server (a 1 kHz tone), each
# run 20 s, alternating, three rounds:
#   (a) the console recording Ogg Vorbis with statistics and smart normalization
#   (b) the window in a timed batch recording (offscreen)
#   (d) the same, minimised from the start (-minimize): what the window costs while nobody sees it
#   (c) arecord -D default -f cd -t raw | oggenc -q 5 -
# CPU time is user + system of the whole process (both processes for (c)); wake-ups are the
# voluntary context switches of all its threads. Goals: (a)/(c) <= 1.0, (b)/(c) <= 1.1,
# (d)/(c) <= 1.0. The window's figures include its start (about 0.1 s of CPU for Qt, fonts and
# the widgets), which a 20 s run spreads over 20 s.
# With DEVICE=<source> in the environment, all three record from that source of the sound server
# instead (the console with --device, the window with -device, and for (c)
# parecord -d <source> --raw | oggenc), e.g. DEVICE=ci_null.monitor, the monitor of the test
# server's null sink.
# Usage: tests/bench/device_cost.sh [build-dir] [seconds] [rounds]   (default build/release 20 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
seconds=${2:-20}
rounds=${3:-3}
cli="$build/src/quillwave-cli"
app="$build/src/quillwave"
work=$(mktemp -d)
trap '"$root/scripts/ci-audio" stop "$work/audio" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$root/scripts/ci-audio" start "$work/audio"
# shellcheck source=/dev/null
source "$work/audio/env"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/quillwave"
chmod 700 "$XDG_RUNTIME_DIR"
# The window records Ogg Vorbis like the others.
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n\n%s\n"Active"="OGG"\n' \
  '[HKEY_CURRENT_USER\SOFTWARE\Brassmoor\Quillwave\Encoder Settings]' >"$XDG_CONFIG_HOME/quillwave/registry.reg"
cd "$work"
device=${DEVICE:-}
console_input=(--input default)
window_device=()
if [ -n "$device" ]; then
  console_input=(--device "$device")
  window_device=(-device "$device")
  echo "device: $device"
fi

measure() {  # command... -> "cpu-seconds wake-ups"
  /usr/bin/time -f '%U %S %w' -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk '{printf "%.2f %d\n", $1 + $2, $3}' "$work/time"
}
console() {
  measure "$cli" "${console_input[@]}" 'filter add 0 stats' 'filter add 1 norm' 'filter command 1 set mode smart' \
    'encoder activate OGG' 'output file "a.ogg"' record "sleep $((seconds * 1000))" stop
}
window() {
  # The window keeps a statistics and a normalization filter; smart is their default mode.
  measure timeout $((seconds + 30)) "$app" "${window_device[@]}" -record -timelimit "$seconds" -tos -silent \
    -overwrite -output b.ogg
}
hidden() {
  measure timeout $((seconds + 30)) "$app" "${window_device[@]}" -minimize -record -timelimit "$seconds" -tos \
    -silent -overwrite -output d.ogg
}
peers() {
  if [ -n "$device" ]; then
    measure bash -c "timeout -s INT $seconds parecord -d '$device' --raw --format=s16le --rate=44100 \
      --channels=2 | oggenc -Q -r -q 5 -o c.ogg -"
  else
    measure bash -c "arecord -q -D default -f cd -t raw -d $seconds | oggenc -Q -r -q 5 -o c.ogg -"
  fi
}

# One short run of each first, so no round pays for loading the libraries from disk.
seconds_wanted=$seconds
seconds=2
for who in console window hidden peers; do "$who" >/dev/null; done
seconds=$seconds_wanted

# CPU times vary with the load of the machine: compare ratios from one run, and note the load.
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A cpu=([console]=0 [window]=0 [hidden]=0 [peers]=0) wakes=([console]=0 [window]=0 [hidden]=0 [peers]=0)
for round in $(seq 1 "$rounds"); do
  line="round $round:"
  for who in console window hidden peers; do
    read -r c w < <("$who")
    cpu[$who]=$(awk -v t="${cpu[$who]}" -v x="$c" 'BEGIN {print t + x}')
    wakes[$who]=$((wakes[$who] + w))
    line="$line $who ${c}s ($((w / seconds)) wake-ups/s),"
  done
  echo "${line%,}"
done
for who in console window; do
  test -s "$([ "$who" = console ] && echo a.ogg || echo b.ogg)" || echo "warning: the $who wrote no file" >&2
done
for who in console window hidden peers; do
  echo "$who: $(awk -v t="${cpu[$who]}" -v r="$rounds" -v s="$seconds" \
    'BEGIN {printf "%.3f s CPU per run, %.2f %% of a core", t / r, 100 * t / r / s}'),\
 $((wakes[$who] / rounds / seconds)) wake-ups/s"
done
ratio() { awk -v a="${cpu[$1]}" -v b="${cpu[peers]}" 'BEGIN {printf "%.2f", a / b}'; }
echo "ratio (a) console / (c) peers: $(ratio console) (goal <= 1.0)"
echo "ratio (b) window / (c) peers: $(ratio window) (goal <= 1.1)"
echo "ratio (d) hidden window / (c) peers: $(ratio hidden) (goal <= 1.0)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
