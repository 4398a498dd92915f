#!/usr/bin/env bash
# What scripts and schedulers drive: the status of the running copy, the format on the command
# line, date and time in names, and the choice of input device, recorded from the monitor of the
# test audio server's null sink while a 1 kHz tone at -6 dBFS plays into it.
# Usage: scripting_test.sh <quillwave> <quillwave-cli>   (exit 77: no test audio server, skipped)
set -uo pipefail
app=$1
cli=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
need_audio_server
cleanup() { pkill -f -- "$work" 2>/dev/null; }
export QT_QPA_PLATFORM=offscreen
monitor=ci_null.monitor

between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN {exit !(v >= lo && v <= hi)}'; }
left_stat() {  # sox's figure $2 ("Rough", "Maximum", "RMS") of the left channel of file $1
  ffmpeg -v error -i "$1" -f wav - 2>/dev/null | sox -t wav - -n remix 1 stat 2>&1 |
    awk -v what="$2" '$1 == what && $2 != "delta" {print $NF; exit}'
}
container() { ffprobe -v error -show_entries format=format_name -of csv=p=0 "$1" 2>/dev/null; }
status_of() { timeout 10 "$app" -status | awk -F'\t' -v k="$1" '$1 == k {print $2}'; }

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/quillwave" "$XDG_RUNTIME_DIR" "$work/out"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n' \
  >"$XDG_CONFIG_HOME/quillwave/registry.reg"
cd "$work/out" || exit 1

# 1. The console lists the sources and records from the monitor, by name and by description.
"$cli" --list-devices >devices.txt
check "--list-devices names the null sink's monitor" grep -qP "^$monitor\tMonitor of " devices.txt
description=$(awk -F'\t' -v m="$monitor" '$1 == m {print $2}' devices.txt)
for device in "$monitor" "$description"; do
  rm -f m.wav
  "$cli" --device "$device" 'encoder activate WACM' 'output file "m.wav"' record 'sleep 3000' >/dev/null
  check "the console records from \"$device\"" test -s m.wav
  check "m.wav holds the 1 kHz tone (got $(left_stat m.wav Rough))" between "$(left_stat m.wav Rough)" 980 1020
  check "at -6 dBFS peak (got $(left_stat m.wav Maximum))" between "$(left_stat m.wav Maximum)" 0.47 0.53
  check "and -9 dBFS RMS (got $(left_stat m.wav RMS))" between "$(left_stat m.wav RMS)" 0.33 0.38
done
"$cli" --device no-such-source record >cli.out 2>cli.err
check "the console refuses an absent device with 2" test $? -eq 2
check "saying which one" grep -q '"no-such-source"' cli.err
check "and answering no command" test ! -s cli.out
"$cli" --status --device "$monitor" 'encoder activate NULL' record 'sleep 300' >cli.out
# Three answers, then the keys scripts rely on, in their order (later keys may follow).
check "--status follows the console's answers with the state" \
  bash -c "tail -n +4 cli.out | cut -f1 | head -8 | tr '\n' ' ' | grep -q '^state file format seconds bytes dropouts disk-free error $'"
check "of a test recording" grep -qP '^state\ttest$' cli.out

# 2. What acts only on a running copy starts none: a scheduler's stop after a crash leaves no window.
for option in -status -stop -cut -pause -resume "-status --json"; do
  # shellcheck disable=SC2086
  timeout 20 "$app" $option >status.out 2>status.err
  code=$?
  check "$option without a running copy ends with 3 (got $code)" test "$code" -eq 3
  check "$option prints nothing on standard output" test ! -s status.out
  check "$option says so" grep -q "No copy of Quillwave is running" status.err
  check "$option started no copy" test -z "$(find "$XDG_RUNTIME_DIR" -type s)"
done

# 3. A running copy, asked and driven by later starts.
"$app" >"$work/app.log" 2>&1 &
pid=$!
for _ in $(seq 1 50); do status_of state >/dev/null 2>&1 && break; sleep 0.1; done
check "an idle copy says idle" test "$(status_of state)" = idle
timeout 10 "$app" -nofocus -format wav -device "$description" -strftime -record -output "t-%Y%m%d-%H%M%S.wav"
sleep 1.5
start=$(date +%s%N)
timeout 10 "$app" -status >status.out
elapsed=$((($(date +%s%N) - start) / 1000000))
echo "note: -status answered in $elapsed ms while recording"
check "a recording copy says recording" grep -qP '^state\trecording$' status.out
check "in WAVE" grep -qP '^format\tWACM$' status.out
check "into a name with the date and time" grep -qP "^file\t(.*/)?t-$(date +%Y%m%d)-[0-9]{6}\.wav$" status.out
check "with seconds and bytes counted" bash -c "grep -qP '^seconds\t[1-9][0-9]*\.[0-9]{3}$' status.out && grep -qP '^bytes\t[1-9]' status.out"
check "and the free space" grep -qP '^disk-free\t[1-9][0-9]*$' status.out
# Each file is made once audio has come into it.
timeout 10 "$app" -cut
sleep 1
timeout 10 "$app" -cut
sleep 1
timeout 10 "$app" -pause
check "a paused copy says paused" test "$(status_of state)" = paused
timeout 10 "$app" -resume
timeout 10 "$app" -stop
check "a stopped copy says idle" test "$(status_of state)" = idle
check "and keeps the pattern as its name" bash -c "[[ '$(status_of file)' == *'t-%Y%m%d-%H%M%S.wav' ]]"
count=$(find . -name "t-$(date +%Y%m%d)-*.wav" -size +0 | wc -l)
check "three timestamped files across two cuts (got $count)" test "$count" -eq 3
tone=$(left_stat "$(find . -name 't-*.wav' | sort | head -1)" Rough)
check "recorded from the chosen monitor (tone $tone Hz)" between "$tone" 980 1020

# -format for every id and extension: a name without an extension takes the format's.
for pair in OGG:ogg ogg:ogg LMP3:mp3 Mp3:mp3 WACM:wav WAV:wav FLAC:flac Flac:flac OPUS:opus opus:opus MONK:ape ape:ape; do
  word=${pair%%:*}
  kind=${pair#*:}
  timeout 10 "$app" -format "$word" -record -output "f-$word"
  sleep 1
  timeout 10 "$app" -stop
  # Opus streams are Ogg's.
  want=$kind
  [ "$kind" = opus ] && want=ogg
  check "-format $word writes $kind into f-$word.$kind (got $(container "f-$word.$kind"))" \
    test "$(container "f-$word.$kind")" = "$want"
done
# Without -format the extension chooses the format (the active one is APE now).
for kind in ogg mp3 wav; do
  timeout 10 "$app" -record -output "e.$kind"
  sleep 1
  timeout 10 "$app" -stop
  check "e.$kind holds $kind (got $(container "e.$kind"))" test "$(container "e.$kind")" = "$kind"
done
check "-status keeps the last recording" bash -c "[ '$(status_of last-file)' = '$PWD/e.wav' ] && [ '$(status_of last-error)' = user ]"
check "while its counters start again" test "$(status_of seconds)" = 0.000
timeout 10 "$app" -status --json >status.json
check "-status --json prints one JSON object with the same keys" python3 -c "
import json, sys
d = json.load(open('status.json'))
assert list(d)[:4] == ['state', 'file', 'format', 'seconds'] and d['last-error'] == 'user', d"
# A relative name is meant from the folder of the start that gave it.
mkdir -p "$work/elsewhere"
(cd "$work/elsewhere" && timeout 10 "$app" -record -output rel.wav && sleep 1 && timeout 10 "$app" -stop)
check "a relative -output lands in the caller's folder" test -s "$work/elsewhere/rel.wav"

# The exit status of each start, as a scheduler sees it: 0 carried out, 2 refused with a sentence
# on standard error and in -status's error, while the running copy goes on without a box.
while IFS='|' read -r expected said args; do
  # shellcheck disable=SC2086
  eval "timeout 20 \"\$app\" $args" >/dev/null 2>err.txt
  code=$?
  check "$args ends with $expected (got $code)" test "$code" -eq "$expected"
  if [ "$expected" -ne 0 ]; then
    check "$args says why" grep -q -- "$said" err.txt
    # Refused by the later start itself, a name of another format never reaches the running copy.
    [[ $args == -format* ]] ||
      check "$args leaves the sentence in -status" bash -c "timeout 10 '$app' -status | grep -qP '^error\t.*\Q$said\E'"
  fi
  check "the running copy still runs after $args" kill -0 "$pid"
done <<'TABLE'
0||-record -output ok.ogg
0||-cut
0||-pause
0||-resume
0||-status
2|only when a recording starts|-device default -cut
0||-stop
2|No recording is running|-cut
2|ends in a %|-strftime -record -output "bad-%"
2|%q|-silent -strftime -record -output "bad-%q.ogg"
2|x.ogg|-strftime -record -output "%Y/%m/x.ogg"
2|x.ogg|-silent -strftime -record -output "%Y/%m/x.ogg"
2|nnnnnnnnnn|-record -output "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.ogg"
2|x.mp3|-format mp3 -record -output x.ogg
0||-stop
TABLE
check "the refused starts wrote nothing" test -z "$(find . -maxdepth 1 -name 'bad-*' -o -maxdepth 1 -name 'x.*' -o -maxdepth 1 -name 'nnnn*')"
before=$(status_of format)
timeout 10 "$app" -format zzz -record -output never.ogg 2>err.txt
check "-format zzz is refused with 2" test $? -eq 2
check "saying so" grep -q 'Unknown format "zzz"' err.txt
# A copy of the program without the MP3 library beside it.
mkdir -p "$work/lonely"
cp "$app" "$work/lonely/quillwave"
timeout 10 "$work/lonely/quillwave" -format mp3 -record -output never.mp3 2>err.txt
check "-format mp3 without the MP3 library is refused with 2" test $? -eq 2
check "saying it is not available" grep -q "not available" err.txt
timeout 10 "$app" -device no-such-source -record -output never.wav 2>err.txt
check "-device with an absent device is refused with 2" test $? -eq 2
check "naming the device" grep -q '"no-such-source"' err.txt
check "nothing was recorded" test ! -e never.ogg -a ! -e never.mp3 -a ! -e never.wav
check "the running copy is unchanged" bash -c "[ '$(status_of state)' = idle ] && [ '$(status_of format)' = '$before' ]"
timeout 10 "$app" -quit
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
check "the chosen device is not stored by -device" bash -c "! grep -q InputDevice.*Null '$XDG_CONFIG_HOME/quillwave/registry.reg'"

# 4. A first start with an absent device ends at once, saying so.
timeout 10 "$app" -silent -device no-such-source -record -output never.wav 2>err.txt
check "a first start with an absent device ends with 2" test $? -eq 2
check "naming it" grep -q '"no-such-source"' err.txt

finish
