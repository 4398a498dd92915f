#!/usr/bin/env bash
# Fault probes of both programs recording from the test audio server: what a kill, a request to
# end, a full disk and a lost device cost; later starts held up by a box, damaged and shared
# settings, settings files that are pipes or links. Checks what must hold (exit statuses, finished files,
# messages) and prints the times measured against their goals; a missed goal is reported, not
# failed, as times depend on the machine's load.
# Usage: faults.sh <quillwave> <quillwave-cli>   (exit 77: no test audio server, skipped)
set -uo pipefail
app=$(realpath "$1")
cli=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
need_audio_server
mounts=()
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -d "$work/audio" ] && "$root/scripts/ci-audio" stop "$work/audio" >/dev/null 2>&1
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
}
export QT_QPA_PLATFORM=offscreen
missed=0
# program, what, seconds measured, the goal's limit
figure() {
  local verdict="goal <= $4: met"
  if ! awk -v v="$3" -v hi="$4" 'BEGIN {exit !(v <= hi)}'; then
    verdict="goal <= $4: MISSED"
    missed=$((missed + 1))
  fi
  printf 'FIGURE %-8s %-38s %6s  (%s)\n' "$1" "$2" "$3" "$verdict"
}

now() { date +%s%3N; }
seconds() { awk -v ms="$1" 'BEGIN {printf "%.2f", ms / 1000}'; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo 0; }
lost() { awk -v ms="$1" -v d="$2" 'BEGIN {l = ms / 1000 - d; printf "%.2f", l < 0 ? 0 : l}'; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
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
# Waits until a command succeeds, at most the given seconds.
wait_for() {
  local limit=$(($(now) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now)" -lt "$limit" ] || return 1
    sleep 0.01
  done
}
lines_at_least() { [ "$(wc -l <"$1" 2>/dev/null || echo 0)" -ge "$2" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# A fresh user who records Ogg Vorbis and has seen the one-time notice.
fresh() {
  export XDG_CONFIG_HOME="$work/$1/config" XDG_RUNTIME_DIR="$work/$1/runtime"
  mkdir -p "$XDG_CONFIG_HOME/quillwave" "$XDG_RUNTIME_DIR" "$work/$1/out"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n\n' \
    >"$XDG_CONFIG_HOME/quillwave/registry.reg"
  printf '[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings]\n"Active"="OGG"\n' \
    >>"$XDG_CONFIG_HOME/quillwave/registry.reg"
  cd "$work/$1/out" || exit 1
}

# The console recording into $1 until it is told otherwise, its output in console.out and
# console.err here; t0 is when the recording started.
console_start() {
  "$cli" --input default "encoder activate OGG" "output file \"$1\"" record "sleep 60000" \
    >console.out 2>console.err &
  pid=$!
  pids+=("$pid")
  wait_for 10 lines_at_least console.out 3
  t0=$(now)
}

# A running window, and a recording into $1 handed to it; t0 is when the hand-over returned.
window_start() {
  "$app" >"$1.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  sleep 1
  timeout 15 "$app" -nofocus -record -output "$1"
  t0=$(now)
}

# 1. Killed outright: what was captured but is not in the file.
for program in console window; do
  fresh "kill-$program"
  "${program}_start" "$PWD/k.ogg"
  sleep 4
  kill -KILL "$pid"
  t1=$(now)
  { wait "$pid"; } 2>/dev/null  # no word from the shell about the killed job
  l=$(lost $((t1 - t0)) "$(duration k.ogg)")
  figure "$program" "seconds lost on SIGKILL" "$l" 1.0
done

# 2. Asked to end: the recording stops as a stop does; the window saves its state.
for program in console window; do
  for signal in TERM INT HUP; do
    fresh "signal-$program-$signal"
    "${program}_start" "$PWD/t.ogg"
    sleep 2
    kill "-$signal" "$pid"
    t1=$(now)
    wait "$pid"
    code=$?
    expected=0
    [ "$program" = console ] && [ "$signal" = INT ] && expected=130
    check "$program ends with $expected on SIG$signal (got $code)" test "$code" -eq "$expected"
    check "$program: the file is finished after SIG$signal" finished t.ogg
    if [ "$signal" = TERM ]; then
      l=$(lost $((t1 - t0)) "$(duration t.ogg)")
      figure "$program" "seconds lost on SIGTERM" "$l" 0.3
    fi
    if [ "$program" = window ]; then
      check "the window saved its state on SIG$signal" grep -q '"Filename"=".*/t.ogg"' \
        "$XDG_CONFIG_HOME/quillwave/registry.reg"
    fi
  done
done

# 3. A full disk: told at once, the file keeps what was written before.
# The disk fills a moment into the recording (the window refuses to start below 2 MiB free).
if [ "$(id -u)" -eq 0 ] && mkdir -p "$work/tiny" && mount -t tmpfs -o size=4m tmpfs "$work/tiny"; then
  mounts+=("$work/tiny")
  fresh full-console
  f="$work/tiny/c.ogg"
  console_start "$f"
  sleep 1.5
  dd if=/dev/zero of="$work/tiny/filler" bs=64k 2>/dev/null
  last=$(size_of "$f")
  grown=$(now)
  until grep -q "No space left on device" console.err || gone "$pid"; do
    s=$(size_of "$f")
    [ "$s" != "$last" ] && { last=$s; grown=$(now); }
    sleep 0.02
  done
  told=$(now)
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  figure console "disk full: stopped after (s)" "$(seconds $((told - grown)))" 1.0
  # By the failed write, or by the look at the drive that comes first.
  check "console: the full disk is told (got: $(cat console.err))" \
    grep -Eq "quillwave-cli: (Could not write to \"$f\": No space left on device\.|Recording stopped: the drive of \"$f\" is full \(No space left on device\)\.)" console.err
  check "console: a failed recording ends with 1 (got $code)" test "$code" -eq 1
  l=$(lost $((grown - t0)) "$(duration "$f")")
  figure console "disk full: lost before the failure (s)" "$l" 1.0
  check "console: the file decodes up to the failure" test "$(duration "$f")" != 0

  mkdir -p "$work/tiny2" && mount -t tmpfs -o size=4m tmpfs "$work/tiny2" && mounts+=("$work/tiny2")
  fresh full-window
  f="$work/tiny2/w.ogg"
  "$app" -record -silent -tos -overwrite -output "$f" >"$work/full-window.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for 15 test -s "$f"
  t0=$(now)
  sleep 1.5
  dd if=/dev/zero of="$work/tiny2/filler" bs=64k 2>/dev/null
  last=$(size_of "$f")
  grown=$(now)
  until gone "$pid"; do
    s=$(size_of "$f")
    [ "$s" != "$last" ] && { last=$s; grown=$(now); }
    sleep 0.02
  done
  told=$(now)
  wait "$pid"
  code=$?
  figure window "disk full: stopped after (s)" "$(seconds $((told - grown)))" 1.0
  check "window: a silent batch run ends with 1 on a full disk (got $code)" test "$code" -eq 1
  l=$(lost $((grown - t0)) "$(duration "$f")")
  figure window "disk full: lost before the failure (s)" "$l" 1.0
  check "window: the file decodes up to the failure" test "$(duration "$f")" != 0

  # A WAVE file on a disk that fills up: its sizes describe what reached the disk.
  mkdir -p "$work/tiny3" && mount -t tmpfs -o size=4m tmpfs "$work/tiny3" && mounts+=("$work/tiny3")
  fresh full-wave
  f="$work/tiny3/full.wav"
  "$cli" --input default 'encoder activate WACM' "output file \"$f\"" record 'sleep 60000' \
    >console.out 2>console.err &
  pid=$!
  pids+=("$pid")
  wait_for 10 test -s "$f"
  sleep 1
  dd if=/dev/zero of="$work/tiny3/filler" bs=64k 2>/dev/null
  wait_for 10 grep -q "No space left on device" console.err
  kill -TERM "$pid"
  wait "$pid"
  rm -f "$work/tiny3/filler"
  header=$(python3 - "$f" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
riff = struct.unpack_from('<I', b, 4)[0]
at = 12
while at + 8 <= len(b) and b[at:at + 4] != b'data':
    at += 8 + struct.unpack_from('<I', b, at + 4)[0]
data = struct.unpack_from('<I', b, at + 4)[0]
print(riff == len(b) - 8 and data == len(b) - at - 8 and data % 4 == 0, len(b) - at - 8 - data)
PY
)
  check "console: a full disk leaves WAVE sizes that match the file ($header)" test "${header%% *}" = True
else
  echo "note: not root, the full disk is played by /dev/full"
  fresh devfull
  out=$("$cli" --input default "encoder activate OGG" 'output file "/dev/full"' record "get error")
  check "console: /dev/full does not start and says why ($out)" \
    test "$out" = "$(printf '0\t\n0\t\n11\t\n0\tCould not write to "/dev/full": No space left on device.')"
  timeout 30 "$app" -record -silent -tos -overwrite -output /dev/full
  code=$?
  check "window: a silent batch run that cannot start ends with 2 (got $code)" test "$code" -eq 2
fi

# 4. A lost device: a private audio server that goes away mid-recording.
larger_than() { [ "$(stat -c %s "$2" 2>/dev/null || echo 0)" -gt "$1" ]; }
for program in console window; do
  if ! "$root/scripts/ci-audio" start "$work/audio" >/dev/null 2>&1; then
    echo "note: no second audio server, device loss not probed"
    break
  fi
  saved=("$PULSE_SERVER" "${PULSE_RUNTIME_PATH:-}" "$QUILLWAVE_CI_AUDIO")
  # shellcheck source=/dev/null
  source "$work/audio/env"
  fresh "device-$program"
  if [ "$program" = console ]; then
    console_start "$PWD/d.ogg"
  else
    "$app" -record -silent -tos -overwrite -output d.ogg >d.log 2>&1 &
    pid=$!
    pids+=("$pid")
    wait_for 15 test -s d.ogg
  fi
  # A fresh audio server's first audio comes late: the loss is probed once audio is in the file
  # (an Ogg page past the headers), since a recording without audio rightly leaves no file.
  wait_for 15 larger_than 6000 d.ogg
  sleep 0.5
  "$root/scripts/ci-audio" stop "$work/audio" >/dev/null 2>&1
  t1=$(now)
  if [ "$program" = console ]; then
    wait_for 10 grep -q "^quillwave-cli: " console.err
    noticed=$(now)
    kill -TERM "$pid"
  else
    wait_for 10 gone "$pid"
    noticed=$(now)
  fi
  wait "$pid"
  code=$?
  export PULSE_SERVER="${saved[0]}" PULSE_RUNTIME_PATH="${saved[1]}" QUILLWAVE_CI_AUDIO="${saved[2]}"
  n=$(seconds $((noticed - t1)))
  figure "$program" "device lost: noticed after (s)" "$n" 2.5
  check "$program: a recording that lost its device ends with 1 (got $code)" test "$code" -eq 1
  check "$program: the file is finished after the device loss" finished d.ogg
done

# 5. A running copy that does not answer: a later start gives up after a bounded wait.
fresh stopped
"$app" >app.log 2>&1 &
pid=$!
pids+=("$pid")
sleep 1
kill -STOP "$pid"
t0=$(now)
timeout 60 "$app" -stop 2>later.err
code=$?
t1=$(now)
kill -CONT "$pid"
figure window "silent running copy: gave up after (s)" "$(seconds $((t1 - t0)))" 12
check "a later start that gets no answer ends with 3 (got $code)" test "$code" -eq 3
check "and says so ($(cat later.err))" grep -q "did not answer" later.err
timeout 15 "$app" -quit
wait "$pid"
code=$?
check "the running copy, going on, still ends on -quit with 0 (got $code)" test "$code" -eq 0

# 6. Later starts at the same moment: each is carried out once, and the running copy lives on.
fresh crowd
"$app" >app.log 2>&1 &
pid=$!
pids+=("$pid")
sleep 1
crowd=()
for i in $(seq 1 10); do
  timeout 60 "$app" -nofocus -record -output "c$i.ogg" &
  crowd+=($!)
done
ok=0
for p in "${crowd[@]}"; do wait "$p" && ok=$((ok + 1)); done
check "ten later starts at once all end with 0 (got $ok)" test "$ok" -eq 10
# The last recording gets audio before it is stopped.
sleep 1
timeout 15 "$app" -stop
check "a later -stop ends with 0" test $? -eq 0
# Each start stops the one before; one that got no audio before the next leaves no file.
made=0
finished_files=0
for i in $(seq 1 10); do
  [ -e "c$i.ogg" ] && made=$((made + 1))
  finished "c$i.ogg" && finished_files=$((finished_files + 1))
done
check "each file they left is finished (got $finished_files of $made, at least 1)" \
  test "$finished_files" -eq "$made" -a "$made" -ge 1
timeout 15 "$app" -quit
wait "$pid"
code=$?
check "the running copy ends on -quit with 0 (got $code)" test "$code" -eq 0

key='"\SOFTWARE\Brassmoor\Quillwave"'
# The section of one converter in the settings file.
section_of() {
  awk -v want="[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings\\$1]" \
    '/^\[/ {inside = ($0 == want)} inside' "$XDG_CONFIG_HOME/quillwave/registry.reg"
}
# A running window that has finished starting.
window_idle() {
  "$app" -nofocus >app.log 2>&1 &
  pid=$!
  pids+=("$pid")
  sleep 1.5
}

# 7. A box the later start did not open (an earlier start's question whether to replace a file):
# the later start is told, gives up within its wait with 3 and says why; -quit still ends the
# running copy.
fresh box
window_idle
echo keep >x.ogg
timeout 60 "$app" -nofocus -record -output x.ogg >causer.err 2>&1 &
causer=$!
pids+=("$causer")
sleep 1.5
t0=$(now)
timeout 60 "$app" -nofocus -stop 2>later.err
code=$?
t1=$(now)
figure window "box open: a later start gave up (s)" "$(seconds $((t1 - t0)))" 12
check "a later start held up by a box ends with 3 (got $code)" test "$code" -eq 3
check "and says the running copy waits for an answer ($(cat later.err))" \
  grep -q "waiting for someone to answer a message" later.err
timeout 15 "$app" -quit
code=$?
check "-quit still ends the running copy past the box (got $code)" test "$code" -eq 0
wait_for 10 gone "$pid"
check "the running copy has ended" gone "$pid"
wait_for 10 gone "$causer"
check "the start whose box it was ends once the box is answered" gone "$causer"

# 8. One converter's damaged section: the others load, and the exit save keeps the damaged values.
fresh damaged
"$cli" "encoder activate OGG" "encoder save all registry $key" >/dev/null
sed -i 's/"Quality"=dword:00000080/"Quality"=dword:000000fa/; s/"OutSize"=dword:00000012/"OutSize"=dword:00000063/' \
  "$XDG_CONFIG_HOME/quillwave/registry.reg"
window_idle
timeout 15 "$app" -quit
wait "$pid"
code=$?
check "a window with a damaged ACM section starts and ends with 0 (got $code)" test "$code" -eq 0
check "the Ogg Vorbis quality stored beside it is kept ($(section_of OGG | grep '"Quality"'))" \
  grep -q '"Quality"=dword:000000fa' <(section_of OGG)
check "the damaged ACM section is left for the user" grep -q '"OutSize"=dword:00000063' <(section_of WACM)

# 9. Two programs: a script stores a preset while the window runs; the window's exit save keeps it.
fresh twoprograms
"$cli" "encoder activate OGG" "encoder save all registry $key" >/dev/null
window_idle
printf '[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=OGG\n%s\n' \
  '[Encoder Settings OGG]
Rate=44100
Channels=2
BPS=16
QualityMode=1
Quality=250' >q.qwp
out=$("$cli" 'encoder load preset file "q.qwp"' "encoder save OGG registry $key")
check "the script stores the preset ($out)" test "$out" = "$(printf '0\t\n0\t')"
timeout 15 "$app" -quit
wait "$pid"
check "the window's exit save keeps what the script stored ($(section_of OGG | grep '"Quality"'))" \
  grep -q '"Quality"=dword:000000fa' <(section_of OGG)

# 10. Settings files that are no plain files: refused at once, nothing waits.
fresh fifo
mkfifo p.qwp
t0=$(now)
out=$(timeout 30 "$cli" 'filter load preset all file "p.qwp"' 'encoder load OGG file "/dev/zero"' \
  'encoder load preset file "p.qwp"' 2>cli.err)
figure console "FIFO settings file: refused in (s)" "$(seconds $(($(now) - t0)))" 1.0
check "console: a FIFO or a device as a settings file answers 8 ($out)" \
  test "$out" = "$(printf '8\t\n8\t\n8\t')"
check "console: and says why ($(head -1 cli.err))" grep -q "it is not a plain file" cli.err
window_idle
timeout 60 "$app" -nofocus -preset "$PWD/p.qwp" 2>preset.err &
preset=$!
pids+=("$preset")
sleep 1.5
t0=$(now)
timeout 30 "$app" -quit
code=$?
figure window "FIFO preset: -quit ended it after (s)" "$(seconds $(($(now) - t0)))" 2.0
check "window: given a FIFO preset it still ends on -quit (got $code)" test "$code" -eq 0
wait_for 10 gone "$pid"
check "window: it has ended" gone "$pid"
wait_for 10 gone "$preset"
check "window: the start that gave the FIFO has ended" gone "$preset"

# 11. A settings file that is a link into a folder of dotfiles stays a link when it is saved.
for program in console window; do
  fresh "link-$program"
  reg="$XDG_CONFIG_HOME/quillwave/registry.reg"
  mkdir -p "$work/link-$program/dotfiles"
  mv "$reg" "$work/link-$program/dotfiles/registry.reg"
  ln -s "$work/link-$program/dotfiles/registry.reg" "$reg"
  if [ "$program" = console ]; then
    "$cli" "encoder activate OGG" "encoder save all registry $key" >/dev/null
  else
    window_idle
    timeout 15 "$app" -quit
    wait "$pid"
  fi
  check "$program: the settings file is still a link after a save" test -L "$reg"
  check "$program: and what was saved is in its target" \
    grep -q 'Encoder Settings\\OGG\]' "$work/link-$program/dotfiles/registry.reg"
done

# 12. Files that must not be destroyed, for both programs.
empty_wav() { sox -q -n -r 44100 -c 2 -b 16 "$1" trim 0 0; }
# The same file as a cut's target (by its name, a link, another path): refused, the recording
# goes on into it untouched.
fresh same-console
ln -s s.ogg link.ogg
out=$("$cli" --input default 'encoder activate OGG' "output file \"$PWD/s.ogg\"" record 'sleep 2000' \
  "output file \"$PWD/s.ogg\"" "output file \"$PWD/link.ogg\"" "output file \"$PWD/./s.ogg\"" 'get error' \
  'sleep 1000' stop)
check "console: a switch to the file being recorded is refused ($out)" test "$(sed -n '5,7p' <<<"$out" | cut -f1 | tr '\n' ' ')" = "11 11 11 "
check "console: and says why" grep -q "is the file being recorded; the recording goes on into it." <<<"$out"
check "console: the file holds the whole recording ($(duration s.ogg) s)" \
  awk -v d="$(duration s.ogg)" 'BEGIN {exit !(d >= 2.3)}'
check "console: and is finished" finished s.ogg
fresh same-window
"$app" >app.log 2>&1 &
pid=$!
pids+=("$pid")
sleep 1
timeout 15 "$app" -nofocus -record -output "$PWD/w1.ogg"
# The next numbered name is a link to the file being recorded: the cut goes past it.
ln -s w1.ogg w2.ogg
sleep 1
timeout 15 "$app" -nofocus -cut
sleep 1
timeout 15 "$app" -nofocus -stop
check "window: a cut never lands on the file being recorded ($(duration w1.ogg) s in it)" \
  awk -v d="$(duration w1.ogg)" 'BEGIN {exit !(d >= 0.5)}'
check "window: the recording went on into the next free name" finished w3.ogg
timeout 15 "$app" -quit
wait "$pid"

# A start that fails leaves the file it would have replaced as it was.
for program in console window; do
  fresh "failed-start-$program"
  head -c 882000 /dev/urandom >precious.ogg
  sum=$(md5sum <precious.ogg)
  printf '[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=OGG\n[Encoder Settings OGG]\nRate=44100\nChannels=2\nBPS=16\nQualityMode=0\nMinBitRate=1000\nMaxBitRate=1000\n' >refused.qwp
  if [ "$program" = console ]; then
    "$cli" --input file:/nonexistent/in.wav 'encoder activate OGG' "output file \"$PWD/precious.ogg\"" \
      record stop >/dev/null
    "$cli" --input default 'encoder load preset file "refused.qwp"' "output file \"$PWD/precious.ogg\"" \
      record stop >/dev/null
  else
    timeout 30 "$app" -record -silent -overwrite -preset "$PWD/refused.qwp" -output "$PWD/precious.ogg" \
      >window.log 2>&1
  fi
  check "$program: a failed start over an existing file leaves it as it was" test "$(md5sum <precious.ogg)" = "$sum"
  check "$program: and nothing beside it" test "$(find . -maxdepth 1 -name '.precious*' | wc -l)" -eq 0
done

# MP3 into a FIFO: the whole stream, and a stop that ends.
for program in console window; do
  fresh "fifo-$program"
  sed -i 's/"Active"="OGG"/"Active"="LMP3"/' "$XDG_CONFIG_HOME/quillwave/registry.reg"
  mkfifo f.pipe
  cat f.pipe >got.mp3 &
  reader=$!
  if [ "$program" = console ]; then
    t1=$(now)
    timeout -s KILL 30 "$cli" --input default 'encoder activate LMP3' "output file \"$PWD/f.pipe\"" record \
      'sleep 2000' stop >/dev/null
    code=$?
  else
    "$app" >app.log 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep 1
    timeout 15 "$app" -nofocus -record -overwrite -output "$PWD/f.pipe"
    sleep 2
    t1=$(now)
    timeout -s KILL 30 "$app" -nofocus -quit
    code=$?
    wait_for 20 gone "$pid" || { code=124; kill -KILL "$pid"; }
    wait "$pid"
  fi
  t2=$(now)
  wait_for 5 gone "$reader"
  kill -KILL "$reader" 2>/dev/null
  check "$program: MP3 into a FIFO ends (got $code)" test "$code" -eq 0
  figure "$program" "MP3 into a FIFO: stop took (s)" "$(seconds $((t2 - t1)))" 5
  check "$program: the reader got the stream ($(duration got.mp3) s)" \
    awk -v d="$(duration got.mp3)" 'BEGIN {exit !(d >= 1.5)}'
done

# A recording without audio leaves no file, and an existing one as it was.
fresh empty-console
empty_wav empty.wav
echo "old contents" >old.ogg
out=$("$cli" --fast --input file:empty.wav 'encoder activate OGG' "output file \"$PWD/new.ogg\"" record \
  'wait input' stop 'get error' "output file \"$PWD/old.ogg\"" record 'wait input' stop)
check "console: no file from a recording without audio" test ! -e new.ogg
check "console: and says so ($(sed -n 6p <<<"$out"))" grep -q "Nothing was recorded, so no file was written to" <<<"$out"
check "console: an existing file stays as it was" test "$(cat old.ogg)" = "old contents"
fresh empty-window
echo "old contents" >old.ogg
"$app" >app.log 2>&1 &
pid=$!
pids+=("$pid")
sleep 1
# Paused as it starts: nothing captured reaches the file.
timeout 15 "$app" -nofocus -record -pause -overwrite -output "$PWD/new.ogg"
timeout 15 "$app" -nofocus -stop
timeout 15 "$app" -nofocus -record -pause -overwrite -output "$PWD/old.ogg"
timeout 15 "$app" -nofocus -stop
timeout 15 "$app" -quit
wait "$pid"
check "window: no file from a recording without audio" test ! -e new.ogg
check "window: an existing file stays as it was" test "$(cat old.ogg)" = "old contents"

# 13. Another user's link in a shared sticky folder, as /tmp: -overwrite does not write through it.
if [ "$(id -u)" -eq 0 ]; then
  fresh foreign
  mkdir -m 1777 shared
  echo keep >precious.ogg
  ln -s "$PWD/precious.ogg" shared/out.ogg
  chown -h 65534:65534 shared/out.ogg
  out=$("$cli" --input default "encoder activate OGG" 'output file "shared/out.ogg"' record "get error")
  check "console: a stranger's link in a shared folder is refused ($out)" \
    grep -q "^11"$'\t'"\$" <(sed -n 3p <<<"$out")
  check "console: and it says why" grep -q "another user made in the shared folder" <<<"$out"
  timeout 30 "$app" -record -silent -tos -overwrite -output "$PWD/shared/out.ogg" >foreign.log 2>&1
  code=$?
  check "window: -overwrite through a stranger's link is a failed start with 2 (got $code)" test "$code" -eq 2
  check "window: and it says why ($(tail -1 foreign.log))" grep -q "another user made in the shared folder" foreign.log
  check "what the link points at is untouched" test "$(cat precious.ogg)" = keep
fi

# 14. Outputs that are no plain files, and files taken away or shared while recording.
# A FIFO planted as the label file: the dropouts are not marked there, the recording goes on.
for program in console window; do
  fresh "labels-$program"
  mkfifo l.ogg.labels.txt
  t1=$(now)
  if [ "$program" = console ]; then
    # Simulated overruns, so there are dropouts to mark.
    timeout -s KILL 30 "$cli" --input tone,overrun=0.5/100 'encoder activate OGG' "output file \"$PWD/l.ogg\"" \
      record 'sleep 2000' stop >run.out 2>run.err
    code=$?
    check "console: says the dropouts could not be marked ($(tail -1 run.err))" \
      grep -q "The dropouts could not be marked in \"$PWD/l.ogg.labels.txt\": it is not a regular file." run.err
  else
    # Held up for a moment, which the sound server may or may not turn into a dropout.
    timeout -s KILL 30 "$app" -record -timelimit 4 -silent -tos -overwrite -output "$PWD/l.ogg" >run.out 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep 1.5
    kill -STOP "$pid"
    sleep 1
    kill -CONT "$pid"
    wait "$pid"
    code=$?
  fi
  figure "$program" "FIFO as label file: the run took (s)" "$(seconds $(($(now) - t1)))" 10
  check "$program: a FIFO as label file ends the run with 0 (got $code)" test "$code" -eq 0
  check "$program: the recording is finished" finished l.ogg
  check "$program: the FIFO is left as it was" test -p l.ogg.labels.txt
done

# A FIFO whose reader never reads, and one whose reader goes away: the recording fails with a
# sentence within a bounded wait, the program is not killed and does not hang.
for program in console window; do
  for reader in idle gone; do
    fresh "fifo-$reader-$program"
    sed -i 's/"Active"="OGG"/"Active"="LMP3"/' "$XDG_CONFIG_HOME/quillwave/registry.reg"
    mkfifo f.pipe
    if [ "$reader" = idle ]; then
      exec {held}<>f.pipe  # a reader that never reads
      sentence="nothing has read from it for 5 seconds."
    else
      head -c 20000 f.pipe >/dev/null &
      sentence="nothing reads from it any more."
      sleep 0.5
    fi
    t1=$(now)
    if [ "$program" = console ]; then
      timeout -s KILL 60 "$cli" --input default 'encoder activate LMP3' "output file \"$PWD/f.pipe\"" record \
        'wait time 3600000' stop >run.out 2>run.err
      code=$?
      check "console: says why ($(tail -1 run.err))" grep -q "Could not write to \"$PWD/f.pipe\": $sentence" run.err
    else
      timeout -s KILL 60 "$app" -record -silent -tos -overwrite -output "$PWD/f.pipe" >run.out 2>&1
      code=$?
    fi
    [ "$reader" = idle ] && exec {held}<&-
    figure "$program" "FIFO reader $reader: run ended after (s)" "$(seconds $(($(now) - t1)))" 20
    check "$program: a FIFO whose reader is $reader fails the recording with 1 (got $code)" test "$code" -eq 1
  done
done

# A stream the program was given: written through, an appending redirect keeps what it had.
for program in console window; do
  fresh "stream-$program"
  echo "earlier line" >log.ogg
  inode=$(stat -c %i log.ogg)
  if [ "$program" = console ]; then
    "$cli" --input default 'encoder activate OGG' 'output file "/dev/fd/3"' record 'sleep 2000' stop \
      3>>log.ogg >run.out 2>run.err
    code=$?
  else
    timeout -s KILL 30 "$app" -record -timelimit 2 -silent -tos -overwrite -output /dev/fd/3 3>>log.ogg \
      >run.out 2>&1
    code=$?
  fi
  check "$program: recording to /dev/fd/3 ends with 0 (got $code)" test "$code" -eq 0
  check "$program: the redirect's earlier contents are kept" test "$(head -1 log.ogg)" = "earlier line"
  check "$program: the file is the same file" test "$(stat -c %i log.ogg)" = "$inode"
  tail -c +14 log.ogg >stream.ogg
  check "$program: and the recording follows it ($(duration stream.ogg) s)" finished stream.ogg
  check "$program: nothing was left beside it" test "$(find . -maxdepth 1 -name '.*log*' | wc -l)" -eq 0
done

# The folder of the file being recorded is deleted: told within a second or two, ends with 1.
for program in console window; do
  fresh "deleted-$program"
  mkdir sub
  if [ "$program" = console ]; then
    console_start "$PWD/sub/d.ogg"
  else
    "$app" -record -silent -tos -overwrite -output "$PWD/sub/d.ogg" >run.out 2>&1 &
    pid=$!
    pids+=("$pid")
    wait_for 15 test -s sub/d.ogg
  fi
  sleep 1.5
  rm -rf sub
  t1=$(now)
  if [ "$program" = console ]; then
    wait_for 10 grep -q "^quillwave-cli: " console.err
    noticed=$(now)
    kill -TERM "$pid"
  else
    wait_for 10 gone "$pid"
    noticed=$(now)
  fi
  wait "$pid"
  code=$?
  figure "$program" "folder deleted: noticed after (s)" "$(seconds $((noticed - t1)))" 2.0
  check "$program: a recording whose folder went ends with 1 (got $code)" test "$code" -eq 1
  if [ "$program" = console ]; then
    check "console: and says why ($(cat console.err))" grep -q "the file was deleted while it was being recorded" \
      console.err
  fi
done

# Two programs recording to one file: the second is refused; a killed holder lets it go.
fresh shared-target
console_start "$PWD/s.ogg"
first=$pid
out=$("$cli" --input default 'encoder activate OGG' "output file \"$PWD/./s.ogg\"" record 'get error')
check "console: a second recording to the same file is refused ($(sed -n 3p <<<"$out"))" \
  test "$(sed -n 3p <<<"$out")" = "$(printf '11\t')"
check "console: and says why" grep -q "another recording is being written to it" <<<"$out"
timeout 30 "$app" -record -silent -tos -overwrite -output "$PWD/s.ogg" >window.log 2>&1
code=$?
check "window: a second recording to the same file does not start, ends with 2 (got $code)" test "$code" -eq 2
check "window: and says why ($(tail -1 window.log))" grep -q "another recording is being written to it" window.log
kill -KILL "$first"
{ wait "$first"; } 2>/dev/null
out=$("$cli" --input default 'encoder activate OGG' "output file \"$PWD/s.ogg\"" record 'sleep 1000' stop)
check "console: once the holder is killed the file can be recorded to ($out)" \
  test "$(cut -f1 <<<"$out" | tr '\n' ' ')" = "0 0 0 0 0 "

# 15. Killed as the new file starts, over an existing one: the name holds the old file or audio that
# plays, never a file that does not; the next start removes the temporary the kill left.
played() {
  ffmpeg -v error -i "$1" -f s16le -ac 1 -ar 44100 - 2>/dev/null | wc -c | awk '{printf "%.2f", $1 / 88200}'
}
hidden() { find . -maxdepth 1 -name ".old.$1.*" | wc -l; }
# A short recording of format $1 into $2 by program $3, which ends normally.
record_briefly() {
  if [ "$3" = console ]; then
    "$cli" --input default "encoder activate $1" "output file \"$2\"" record 'sleep 500' stop >/dev/null
  else
    # Away from the socket a killed copy left.
    export XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR.next"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    "$app" >"$2.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep 1
    timeout 15 "$app" -nofocus -record -overwrite -output "$2"
    sleep 0.5
    timeout 15 "$app" -quit
    wait "$pid"
  fi
}
for program in console window; do
  for run in MONK:ape:0.5 MONK:ape:1.0 MONK:ape:1.5 MONK:ape:2.2 MONK:ape:3.0 OGG:ogg:0.2 OGG:ogg:0.4 \
    OGG:ogg:0.5 OGG:ogg:0.8 LMP3:mp3:0.2 LMP3:mp3:0.5 WACM:wav:0.2 WACM:wav:0.5; do
    IFS=: read -r id ext at <<<"$run"
    fresh "replace-$program-$id-$at"
    sed -i "s/\"Active\"=\"OGG\"/\"Active\"=\"$id\"/" "$XDG_CONFIG_HOME/quillwave/registry.reg"
    head -c 100000 /dev/urandom >"old.$ext"
    sum=$(md5sum <"old.$ext")
    if [ "$program" = console ]; then
      "$cli" --input default "encoder activate $id" "output file \"$PWD/old.$ext\"" record 'sleep 60000' \
        >console.out 2>console.err &
      pid=$!
      pids+=("$pid")
      wait_for 10 lines_at_least console.out 3
    else
      "$app" >app.log 2>&1 &
      pid=$!
      pids+=("$pid")
      sleep 1
      timeout 15 "$app" -nofocus -record -overwrite -output "$PWD/old.$ext"
    fi
    sleep "$at"
    kill -KILL "$pid"
    { wait "$pid"; } 2>/dev/null
    if [ "$(md5sum <"old.$ext")" = "$sum" ]; then
      state="old file kept"
    else
      state="plays $(played "old.$ext") s"
      check "$program: killed $at s into $id, the name holds audio that plays ($state)" \
        awk -v s="$(played "old.$ext")" 'BEGIN {exit !(s > 0)}'
    fi
    printf 'FIGURE %-8s %-38s %s\n' "$program" "$id killed $at s after record:" "$state"
    left=$(hidden "$ext")
    # Stale once it is two seconds old.
    sleep 2.1
    record_briefly "$id" "$PWD/old.$ext" "$program"
    check "$program: the next start removes the temporary the kill left ($left before, $(hidden "$ext") after)" \
      test "$(hidden "$ext")" -eq 0
  done
done

# 16. An APE start on a disk too full for its layout: refused with the reason, nothing left behind.
if [ "$(id -u)" -eq 0 ]; then
  for program in console window; do
    mkdir -p "$work/ape-$program" && mount -t tmpfs -o size=192k tmpfs "$work/ape-$program" &&
      mounts+=("$work/ape-$program")
    fresh "ape-full-$program"
    sed -i 's/"Active"="OGG"/"Active"="MONK"/' "$XDG_CONFIG_HOME/quillwave/registry.reg"
    cd "$work/ape-$program" || exit 1
    echo "old contents" >old.ape
    for name in new.ape old.ape; do
      if [ "$program" = console ]; then
        out=$("$cli" --input default 'encoder activate MONK' "output file \"$PWD/$name\"" record 'get error')
        check "console: APE on a full disk says why ($out)" grep -q "No space left on device" <<<"$out"
      else
        timeout 30 "$app" -record -silent -tos -overwrite -output "$PWD/$name" >"$work/window.log" 2>&1
        code=$?
        check "window: APE on a full disk is a failed start with 2 (got $code)" test "$code" -eq 2
        # The window refuses a drive with less than its reserve before the encoder tries.
        check "window: and says why ($(tail -1 "$work/window.log"))" \
          grep -Eq "No space left on device|Not enough free space" "$work/window.log"
      fi
    done
    check "$program: no new file and no temporary are left ($(ls -A | tr '\n' ' '))" \
      test "$(ls -A)" = old.ape
    check "$program: the old file is as it was" test "$(cat old.ape)" = "old contents"
    cd "$work" || exit 1
  done
fi

closing_note="; $missed time goals missed"
finish
