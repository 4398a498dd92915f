#!/usr/bin/env bash
# Ctrl+C ends a recording of quillwave-cli.exe as a stop does: the program ends at once with the
# shell's status for an interrupt, and the Ogg file is finished (its last page ends the stream).
#   control_events.sh control_event.exe quillwave-cli.exe
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"
sender=$1
win_cli=$2
"$here/wine.sh" cmd /c exit 0 >/dev/null 2>&1 || exit $?

ends_stream() {  # the last Ogg page carries the end-of-stream flag
  python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
last = data.rfind(b"OggS")
sys.exit(not (last >= 0 and data[last + 5] & 4))' "$1"
}
seconds() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo 0; }
at_least() { python3 -c 'import sys; sys.exit(not float(sys.argv[1]) >= float(sys.argv[2]))' "$@"; }

out="$work/take.ogg"
answer=$("$here/wine.sh" "$sender" "Z:${out//\//\\}" "$win_cli" --input tone:1000:-6 'encoder activate OGG' \
  "output file \"Z:${out//\//\\}\"" record 'sleep 60000' </dev/null 2>"$work/errors" | tr -d '\r')
check "Ctrl+C ends the console at once with status 130 (got '$answer' $(cat "$work/errors"))" test "$answer" = 130
check "after Ctrl+C the Ogg file ends its stream" ends_stream "$out"
check "after Ctrl+C the file holds the recording ($(seconds "$out") s)" at_least "$(seconds "$out")" 1.5
finish
