#!/usr/bin/env bash
# Seconds of audio lost at the end of a recording killed with SIGKILL, console and window, Ogg
# Vorbis (or FORMAT) from the default device of the test audio server. A tone switched on (or off) at a known
# moment marks the time in the file:
#   loss = (kill time - switch time) - (file end - switch position in the file)
# "tone" kills 2 s after the tone started; "silence" kills 4 s after it stopped (silence makes the
# smallest packets, so pages fill slowest).
# Usage: [FORMAT=OGG|LMP3|WACM|MONK|FLAC|OPUS] tests/bench/kill_loss.sh [build-dir] [runs]
#        (default build/release, 3 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-3}
# The converter: OGG, LMP3, WACM (WAVE), MONK (Monkey's Audio), FLAC or OPUS.
format=${FORMAT:-OGG}
case $format in LMP3) ext=mp3 ;; WACM) ext=wav ;; MONK) ext=ape ;; FLAC) ext=flac ;; OPUS) ext=opus ;; *) ext=ogg ;; esac
cli="$build/src/quillwave-cli"
app="$build/src/quillwave"
work=$(mktemp -d)
recorder=""
player=""
feeder=""
cleanup() {
  for p in $recorder $player $feeder; do kill "$p" 2>/dev/null || true; done
  "$root/scripts/ci-audio" stop "$work/audio" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/ci-audio" start "$work/audio"
# shellcheck source=/dev/null
source "$work/audio/env"
# Only the silence feeder stays; the tone is switched by each run.
kill -- "-$(cat "$work/audio/tone.pid")" 2>/dev/null || true
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/quillwave"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n\n%s\n"Active"="%s"\n' \
  '[HKEY_CURRENT_USER\SOFTWARE\Brassmoor\Quillwave\Encoder Settings]' "$format" >"$XDG_CONFIG_HOME/quillwave/registry.reg"
cd "$work"

now() { date +%s%N; }
sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw "$work/tone.raw" synth 30 sine 1000 vol -6dB
# The player is connected before the tone starts, so the tone reaches the device a fixed few
# milliseconds after it is written, not after a player's start-up.
player_ready() {
  rm -f "$work/play"
  mkfifo "$work/play"
  pacat --playback --latency-msec=20 --format=s16le --rate=44100 --channels=2 <"$work/play" &
  player=$!
  exec 8>"$work/play"
  sleep 0.5
}
tone_on() {
  cat "$work/tone.raw" >&8 2>/dev/null &
  feeder=$!
}
tone_off() {
  exec 8>&-
  kill "$player" "$feeder" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  player=""
}

start_console() {  # output file
  local fifo=$work/in
  rm -f "$fifo" "$work/c.txt"
  mkfifo "$fifo"
  "$cli" --input default <"$fifo" >"$work/c.txt" 2>/dev/null &
  recorder=$!
  exec 7>"$fifo"
  printf '%s\n' 'filter add 0 stats' 'filter add 1 norm' 'filter command 1 set mode smart' \
    "encoder activate $format" "output file \"$1\"" record >&7
  until [ "$(wc -l <"$work/c.txt")" -ge 6 ]; do
    kill -0 "$recorder" 2>/dev/null || { echo "the console ended early" >&2; exit 1; }
    sleep 0.005
  done
}
start_window() {  # output file
  # A killed copy leaves its instance socket behind: each run gets a runtime folder of its own.
  export XDG_RUNTIME_DIR=$work/runtime-$(now)
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  "$app" >/dev/null 2>&1 &
  recorder=$!
  sleep 1.5
  timeout 10 "$app" -record -nofocus -overwrite -output "$1" >/dev/null 2>&1
}
kill_recorder() {
  kill -KILL "$recorder"
  wait "$recorder" 2>/dev/null || true
  recorder=""
  exec 7>&- 2>/dev/null || true
}

# Seconds into the file where the tone starts ("first") or ends ("last"), and the file's length.
marks() {  # file first|last
  ffmpeg -v quiet -i "$1" -f s16le -ac 1 -ar 44100 - 2>/dev/null | od -An -v -td2 -w2 |
    awk -v which="$2" '
      { n++; v = $1 < 0 ? -$1 : $1; if (v > 1000) { if (!first) first = n; last = n } }
      END { if (!first) { first = n; last = n }
            printf "%.3f %.3f\n", (which == "first" ? first - 1 : last) / 44100, n / 44100 }'
}

run() {  # console|window tone|silence -> seconds lost
  local out=$work/$1.$ext switched killed
  rm -f "$out"
  player_ready
  if [ "$2" = tone ]; then
    "start_$1" "$out"
    sleep 2
    switched=$(now)
    tone_on
    sleep 2
  else
    tone_on
    "start_$1" "$out"
    sleep 2
    switched=$(now)
    tone_off
    sleep 4
  fi
  killed=$(now)
  kill_recorder
  tone_off
  read -r at end < <(marks "$out" "$([ "$2" = tone ] && echo first || echo last)")
  awk -v s="$switched" -v k="$killed" -v a="$at" -v e="$end" 'BEGIN {printf "%.3f", (k - s) / 1e9 - (e - a)}'
}

for tail in tone silence; do
  for who in console window; do
    list=""
    for _ in $(seq 1 "$runs"); do
      list="$list $(run "$who" "$tail")"
    done
    echo "$format, $tail tail, $who: seconds lost on SIGKILL:$list (max $(echo "$list" | tr ' ' '\n' | sort -g | tail -1))"
  done
done
