#!/usr/bin/env bash
# A chosen input device that goes away in the middle of a recording: both programs end the
# recording, finish the file and say the device was lost, instead of going on with the server's
# default source (which plays a tone). The device is the monitor of a null sink loaded into the
# test audio server for this, and unloaded while it is recorded.
# Usage: device_loss.sh <quillwave> <quillwave-cli>   (exit 77: no test audio server, skipped)
set -uo pipefail
app=$(realpath "$1")
cli=$(realpath "$2")
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
need_audio_server
export QT_QPA_PLATFORM=offscreen
sink=qa_lost
lost_message="The audio device stopped delivering audio."
module=""
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "$module" ] && pactl unload-module "$module" 2>/dev/null
}

now() { date +%s%3N; }
# Waits until a command succeeds, at most the given seconds.
wait_for() {
  local limit=$(($(now) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now)" -lt "$limit" ] || return 1
    sleep 0.05
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
status_of() { timeout 10 "$app" -status | awk -F'\t' -v k="$1" '$1 == k {print $2}'; }
state_is() { [ "$(status_of state)" = "$1" ]; }
# The file is a clean sequence of Ogg pages whose last one ends the stream.
finished() {
  python3 - "$1" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
at, last = 0, None
while at + 27 <= len(b) and b[at:at + 4] == b'OggS':
    n = b[at + 26]
    last = b[at + 5]
    at += 27 + n + sum(b[at + 27:at + 27 + n])
sys.exit(0 if at == len(b) and last is not None and last & 4 else 1)
PY
}
# Audio has reached the file: a page past the headers (its granule position counts samples).
has_audio() {
  python3 - "$1" <<'PY' 2>/dev/null
import struct, sys
b = open(sys.argv[1], 'rb').read()
at = 0
while at + 27 <= len(b) and b[at:at + 4] == b'OggS':
    if struct.unpack_from('<q', b, at + 6)[0] > 0:
        sys.exit(0)
    n = b[at + 26]
    at += 27 + n + sum(b[at + 27:at + 27 + n])
sys.exit(1)
PY
}
load_sink() { module=$(pactl load-module module-null-sink "sink_name=$sink"); }
unload_sink() {
  pactl unload-module "$module"
  module=""
}

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/quillwave" "$XDG_RUNTIME_DIR" "$work/out"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n' \
  >"$XDG_CONFIG_HOME/quillwave/registry.reg"
cd "$work/out" || exit 1

# 1. The console: the recording ends at once with the message and exit status 1.
load_sink
"$cli" --device "$sink.monitor" 'encoder activate OGG' 'output file "c.ogg"' record 'sleep 30000' \
  >console.out 2>console.err &
pid=$!
pids+=("$pid")
check "console: audio comes from the chosen device" wait_for 20 has_audio c.ogg
unload_sink
wait_for 10 grep -q "^quillwave-cli: " console.err
check "console: the lost device is told ($(cat console.err))" \
  grep -qx "quillwave-cli: $lost_message" console.err
kill -TERM "$pid" 2>/dev/null
wait "$pid"
code=$?
check "console: a recording that lost its chosen device ends with 1 (got $code)" test "$code" -eq 1
check "console: the file is finished" finished c.ogg

# 2. The window, driven by later starts: the recording stops, and -status tells why.
"$app" -nofocus >app.log 2>&1 &
pid=$!
pids+=("$pid")
wait_for 15 state_is idle
load_sink
timeout 15 "$app" -nofocus -format ogg -device "$sink.monitor" -record -output "$PWD/w.ogg"
code=$?
check "window: the start from the chosen device is carried out (got $code)" test "$code" -eq 0
check "window: audio comes from the chosen device" wait_for 20 has_audio w.ogg
unload_sink
wait_for 10 state_is idle
check "window: the recording stopped when the device went away" state_is idle
check "window: -status tells the lost device ($(status_of error))" test "$(status_of error)" = "$lost_message"
check "window: the file is finished" finished w.ogg
# The message box waits for an answer; -quit gives it one.
timeout 15 "$app" -quit
wait_for 10 gone "$pid"
check "window: -quit still ends the running copy" gone "$pid"

# 3. A silent batch run: the window closes and ends with 1.
load_sink
"$app" -silent -tos -format ogg -device "$sink.monitor" -record -output "$PWD/s.ogg" >silent.log 2>&1 &
pid=$!
pids+=("$pid")
wait_for 20 has_audio s.ogg
unload_sink
wait_for 10 gone "$pid"
wait "$pid"
code=$?
check "window: a silent batch run that lost its device ends with 1 (got $code)" test "$code" -eq 1
check "window: that file is finished too" finished s.ogg

finish
