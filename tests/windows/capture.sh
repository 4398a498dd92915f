#!/usr/bin/env bash
# Recordings from the test audio server (its 1 kHz tone at -6 dBFS) through Wine's audio driver
# and PortAudio's MME host API, the Windows capture path end to end: from the default input, and
# from the server's monitor source chosen by its name.
#   capture.sh quillwave-cli.exe
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"
need_audio_server
win_cli=$1
"$here/wine.sh" cmd /c exit 0 >/dev/null 2>&1 || exit $?

in_range() { python3 -c 'import sys; v, lo, hi = map(float, sys.argv[1:]); sys.exit(not lo <= v <= hi)' "$@"; }
while IFS='|' read -r what option; do
  out="$work/$what.wav"
  options=()
  [ -n "$option" ] && options=(--device "$option")
  "$here/wine.sh" "$win_cli" "${options[@]}" 'encoder activate WACM' "output file \"Z:${out//\//\\}\"" record \
    'sleep 3000' stop </dev/null >"$work/answers" 2>"$work/errors"
  check "every command recording from $what succeeds (got: $(tr '\t\r\n' '  |' <"$work/answers") $(cat "$work/errors"))" \
    test "$(tr -d '\r' <"$work/answers" | cut -f1 | sort -u | tr '\n' ' ')" = "0 "
  read -r seconds level < <(ffmpeg -nostdin -v error -i "$out" -f s16le -ac 1 - 2>/dev/null | python3 -c '
import math, sys, array
a = array.array("h"); a.frombytes(sys.stdin.buffer.read())
rms = math.sqrt(sum(x * x for x in a) / max(len(a), 1)) / 32768
print(len(a) / 44100, 20 * math.log10(max(rms, 1e-9)))')
  check "the recording from $what lasts about 3 s (got ${seconds:-none})" in_range "${seconds:-0}" 2.0 3.6
  # The tone's RMS is 3 dB below its -6 dBFS peak; the driver's mixing may lose a little.
  check "the recording from $what holds the server's tone (RMS ${level:-none} dBFS)" in_range "${level:--200}" -13 -6
done <<'EOF2'
the default input|
the device chosen by name|monitor of null output
EOF2
finish
