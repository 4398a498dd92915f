#!/usr/bin/env bash
# The program as scripts and schedulers use it, recording from the test audio server's default
# device (a 1 kHz tone): batch runs on a first start, slices, and a running copy driven by later
# starts. Usage: app_test.sh <quillwave>   (exit 77: no test audio server, skipped)
set -uo pipefail
app=$1
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
need_audio_server
cleanup() { pkill -f -- "$work" 2>/dev/null; }
export QT_QPA_PLATFORM=offscreen

duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo 0; }
between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN {exit !(v >= lo && v <= hi)}'; }
tone_of() {  # rough frequency of the left channel
  ffmpeg -v error -i "$1" -f wav - 2>/dev/null | sox -t wav - -n remix 1 stat 2>&1 | awk '/Rough/ {print $3}'
}

# A fresh user: empty settings, a private runtime folder for the instance socket.
fresh() {
  export XDG_CONFIG_HOME="$work/$1/config" XDG_RUNTIME_DIR="$work/$1/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$work/$1/out"
  chmod 700 "$XDG_RUNTIME_DIR"
  cd "$work/$1/out" || exit 1
}

# 1. An unattended first start records for three seconds and ends by itself.
fresh batch
start=$(date +%s)
timeout 30 "$app" -record -timelimit 3 -tos -silent -overwrite -output a.ogg
check "a first-start batch run ends by itself" test $? -eq 0
check "it took about three seconds" test $(($(date +%s) - start)) -le 15
check "a.ogg lasts about 3 s (got $(duration a.ogg))" between "$(duration a.ogg)" 2.5 4.5
check "a.ogg holds the 1 kHz tone (got $(tone_of a.ogg))" between "$(tone_of a.ogg)" 980 1020

# 2. Slices: three numbered files that add up to the whole recording.
timeout 30 "$app" -record -timeslice 2 -timelimit 5 -tos -silent -output s.ogg
total=0
for f in s.ogg s1.ogg s2.ogg; do
  check "$f was written" test -s "$f"
  total=$(awk -v t="$total" -v d="$(duration "$f")" 'BEGIN {print t + d}')
done
check "no fourth slice" test ! -e s3.ogg
check "the slices add up to about 5 s (got $total)" between "$total" 4.8 6.0

# 3. Silent batch mode never overwrites without "-overwrite" while confirmation is on.
echo precious >kept.ogg
timeout 30 "$app" -record -tos -silent -output kept.ogg
check "the window closed by itself, saying it could not start" test $? -eq 2
check "the existing file is untouched" test "$(cat kept.ogg)" = precious

# 4. A running copy driven by later starts (a user who has seen the one-time notice).
fresh remote
mkdir -p "$XDG_CONFIG_HOME/quillwave"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n' \
  >"$XDG_CONFIG_HOME/quillwave/registry.reg"
"$app" >"$work/remote/app.log" 2>&1 &
pid=$!
sleep 1.5
start=$(date +%s%N)
timeout 10 "$app" -record -nofocus -output b.ogg
code=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
check "the later start ends with 0 (got $code)" test "$code" -eq 0
check "and within two seconds (took ${elapsed} ms)" test "$elapsed" -lt 2000
sleep 2
check "the running copy records into b.ogg" test -s b.ogg
timeout 10 "$app" -cut
sleep 1.5
check "a cut continues in b1.ogg" test -s b1.ogg
timeout 10 "$app" -stop
size=$(stat -c %s b1.ogg)
sleep 1
check "-stop stops the recording" test "$(stat -c %s b1.ogg)" -eq "$size"
timeout 10 "$app" -quit
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
check "-quit ends the running copy" bash -c "! kill -0 $pid 2>/dev/null"
# The stop moved the name on to b2; closing while idle leaves it there.
check "the advanced name is stored ($(grep '"Filename"' "$XDG_CONFIG_HOME/quillwave/registry.reg"))" grep -q "\"Filename\"=\"$PWD/b2.ogg\"" "$XDG_CONFIG_HOME/quillwave/registry.reg"
check "b.ogg plays (got $(duration b.ogg) s)" between "$(duration b.ogg)" 1.5 6

finish
