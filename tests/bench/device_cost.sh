#!/usr/bin/env bash
# CPU cost of recording from the default device of the test audio server (a 1 kHz tone), each
# run 20 s, alternating, three rounds:
#   (a) the console recording Ogg Vorbis with statistics and smart normalization
#   (b) the window in a timed batch recording (offscreen)
#   (d) the same, minimised from the start (-minimize): what the window costs while nobody sees it
#   (e) a window already running, handed the same recording by a second start: the CPU the
#       window spends between the hand-over and the recording's end, its start left out
#   (f) the same with the window hidden (-minimize) from its start
#       (for (e) and (f) the wake-ups count only the threads still alive at the end: the
#       recording's own threads have ended by then)
#   (c) arecord -D default -f cd -t raw | oggenc -q 5 -
# CPU time is user + system of the whole process (both processes for (c)); wake-ups are the
# voluntary context switches of all its threads. Goals: (a)/(c) <= 1.0, (e)/(c) <= 1.1,
# (f)/(c) <= 1.0. (b) and (d) include the window's start (about 0.08 s of CPU for Qt, fonts and
# the widgets, of which a one-label Qt window takes 0.05 s), which a 20 s run spreads over 20 s:
# they show what a scheduler starting the window for each recording pays.
# With DEVICE=<source> in the environment, all three record from that source of the sound server
# instead (the console with --device, the window with -device, and for (c)
# parecord -d <source> --raw | oggenc), e.g. DEVICE=ci_null.monitor, the monitor of the test
# server's null sink.
# With FORMAT=OPUS all of them record Opus at the converter's defaults (48 kHz, 64 kbit/s) and
# (c) is arecord -r 48000 (or parecord --rate=48000) | opusenc --raw --bitrate 64 (goal for (a):
# at most 1.0).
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
if [ "${FORMAT:-OGG}" = OPUS ]; then
  id=OPUS ext=opus
  sed -i 's/"Active"="OGG"/"Active"="OPUS"/' "$XDG_CONFIG_HOME/quillwave/registry.reg"
  rate=48000 encode="opusenc --quiet --raw --raw-rate 48000 --bitrate 64 - c.opus"
else
  id=OGG ext=ogg rate=44100 encode="oggenc -Q -r -q 5 -o c.ogg -"
fi
echo "format: $id"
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
    "encoder activate $id" "output file \"a.$ext\"" record "sleep $((seconds * 1000))" stop
}
window() {
  # The window keeps a statistics and a normalization filter; smart is their default mode.
  measure timeout $((seconds + 30)) "$app" "${window_device[@]}" -record -timelimit "$seconds" -tos -silent \
    -overwrite -output b.$ext
}
hidden() {
  measure timeout $((seconds + 30)) "$app" "${window_device[@]}" -minimize -record -timelimit "$seconds" -tos \
    -silent -overwrite -output d.$ext
}
ticks=$(getconf CLK_TCK)
process_figures() {  # pid -> "cpu-ticks wake-ups" so far (wake-ups of the threads alive now)
  local pid=$1 wakes=0 n
  for n in $(awk '/^voluntary_ctxt_switches/ {print $2}' /proc/"$pid"/task/*/status 2>/dev/null); do
    wakes=$((wakes + n))
  done
  echo "$(awk '{print $14 + $15}' /proc/"$pid"/stat) $wakes"
}
running() {  # [-minimize] -> "cpu-seconds wake-ups" of one recording handed to a running window
  "$app" "${window_device[@]}" "$@" >/dev/null 2>&1 &
  local pid=$! i
  for i in $(seq 1 100); do
    "$app" -status >/dev/null 2>&1 && break
    sleep 0.1
  done
  # Its start-up done, the threads the start-up used ended.
  sleep 3
  read -r c0 w0 < <(process_figures "$pid")
  "$app" "${window_device[@]}" -record -timelimit "$seconds" -silent -overwrite -output e.$ext \
    >/dev/null 2>&1 || true
  sleep "$seconds"
  for i in $(seq 1 100); do
    "$app" -status 2>/dev/null | grep -q "^state.idle" && break
    sleep 0.2
  done
  read -r c1 w1 < <(process_figures "$pid")
  "$app" -quit >/dev/null 2>&1 || true
  wait "$pid" 2>/dev/null || true
  awk -v c=$((c1 - c0)) -v t="$ticks" -v w=$((w1 - w0)) 'BEGIN {printf "%.2f %d\n", c / t, w}'
}
shown() { running; }
tray() { running -minimize; }
peers() {
  if [ -n "$device" ]; then
    measure bash -c "timeout -s INT $seconds parecord -d '$device' --raw --format=s16le --rate=$rate \
      --channels=2 | $encode"
  else
    measure bash -c "arecord -q -D default -f S16_LE -c 2 -r $rate -t raw -d $seconds | $encode"
  fi
}

# One short run of each first, so no round pays for loading the libraries from disk.
seconds_wanted=$seconds
seconds=2
for who in console window hidden shown tray peers; do "$who" >/dev/null; done
seconds=$seconds_wanted

# CPU times vary with the load of the machine: compare ratios from one run, and note the load.
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A cpu=([console]=0 [window]=0 [hidden]=0 [shown]=0 [tray]=0 [peers]=0)
declare -A wakes=([console]=0 [window]=0 [hidden]=0 [shown]=0 [tray]=0 [peers]=0)
for round in $(seq 1 "$rounds"); do
  line="round $round:"
  for who in console window hidden shown tray peers; do
    read -r c w < <("$who")
    cpu[$who]=$(awk -v t="${cpu[$who]}" -v x="$c" 'BEGIN {print t + x}')
    wakes[$who]=$((wakes[$who] + w))
    line="$line $who ${c}s ($((w / seconds)) wake-ups/s),"
  done
  echo "${line%,}"
done
for who in console window; do
  test -s "$([ "$who" = console ] && echo "a.$ext" || echo "b.$ext")" || echo "warning: the $who wrote no file" >&2
done
for who in console window hidden shown tray peers; do
  echo "$who: $(awk -v t="${cpu[$who]}" -v r="$rounds" -v s="$seconds" \
    'BEGIN {printf "%.3f s CPU per run, %.2f %% of a core", t / r, 100 * t / r / s}'),\
 $((wakes[$who] / rounds / seconds)) wake-ups/s"
done
ratio() { awk -v a="${cpu[$1]}" -v b="${cpu[peers]}" 'BEGIN {printf "%.2f", a / b}'; }
echo "ratio (a) console / (c) peers: $(ratio console) (goal <= 1.0)"
echo "ratio (b) window with its start / (c) peers: $(ratio window)"
echo "ratio (d) hidden window with its start / (c) peers: $(ratio hidden)"
echo "ratio (e) running window / (c) peers: $(ratio shown) (goal <= 1.1)"
echo "ratio (f) running window hidden / (c) peers: $(ratio tray) (goal <= 1.0)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
