#!/usr/bin/env bash
# lame_enc against LAME's own DLL interface, both ways, judged by ffmpeg:
# - LAME's example program, built from LAME's source, encodes through our lame_enc.dll under Wine;
#   the MP3 carries its Info tag (written after beCloseStream by beWriteInfoTag, and by
#   beWriteVBRHeader), so it decodes to the input's length, without the encoder's delay in front.
# - Our MP3 converter records through LAME's own library: quillwave-cli.exe under Wine beside LAME's
#   lame_enc.dll, and the Linux console beside LAME's Dll/ sources built for Linux.
#   lame_interface.sh lame_enc.dll quillwave-cli.exe linux-quillwave-cli windows-prefix
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"
our_dll=$1
win_cli=$2
linux_cli=$3
prefix=$4
wine() { "$here/wine.sh" "$@"; }
windows_path() { echo "Z:${1//\//\\}"; }

if [ ! -x "$linux_cli" ]; then
  echo "FAILED: no Linux console at $linux_cli (scripts/test builds it first)"
  exit 1
fi
wine cmd /c exit 0 >/dev/null 2>&1 || exit $?
ref=$("$here/lame_reference.sh" "$prefix") || { echo "FAILED: LAME's Dll/ sources did not build"; exit 1; }

frames=88200
sox -q -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 2 sine 440 gain -6
# Decoded stereo frames; ffmpeg drops the encoder's delay and padding where an Info tag names them.
decoded() { ffmpeg -nostdin -v error -i "$1" -f s16le -ac 2 - 2>/dev/null | wc -c | awk '{print int($1 / 4)}'; }
# The first frame is the Info (or Xing) frame, with LAME's tag inside.
tagged() { head -c 400 "$1" | grep -a -q -E 'Info|Xing' && head -c 400 "$1" | grep -a -q LAME; }
near() { [ "${1:-0}" -ge $((frames - 1152)) ] && [ "${1:-0}" -le $((frames + 1152)) ]; }

# Every export of LAME's lame_enc.dll at its ordinal in ours too, and no test hook.
exports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n '/Ordinal\/Name Pointer/,/^$/p' | grep '\]' | sort; }
exports "$ref/windows/lame_enc.dll" >"$work/lame-exports"
exports "$our_dll" >"$work/our-exports"
check "our lame_enc.dll exports what LAME's does at the same ordinals (missing: $(comm -23 "$work/lame-exports" "$work/our-exports" | tr -s '\t\n' '  '))" \
  test -z "$(comm -23 "$work/lame-exports" "$work/our-exports")"
check "our lame_enc.dll exports no test hook" test -z "$(grep LameEncFlags "$work/our-exports")"

# LAME's example program against our lame_enc.dll.
for example in example example_vbrheader; do
  dir="$work/$example"
  mkdir -p "$dir"
  cp "$ref/windows/$example.exe" "$our_dll" "$dir/"
  cp "$work/in.wav" "$dir/in.wav"
  (cd "$dir" && wine "$example.exe" in.wav) >"$work/$example.out" 2>&1
  check "LAME's $example.exe made an MP3 through our lame_enc.dll ($(tr '\r\n' ' ' <"$work/$example.out" | tail -c 300))" \
    test -s "$dir/in.wav.mp3"
  check "our lame_enc.dll reports interface 1.32 and LAME's engine to $example.exe" \
    grep -q 'lame_enc.dll version 1.32' "$work/$example.out"
  check "the $example.exe MP3 carries its Info tag" tagged "$dir/in.wav.mp3"
  n=$(decoded "$dir/in.wav.mp3")
  check "the $example.exe MP3 decodes to the input's $frames frames, without the encoder's delay (got $n)" \
    test "${n:-0}" -eq "$frames"
done

# Our converter through LAME's own library, on Windows and on Linux.
record() {  # console folder-with-the-console output [prefix-command...]
  local cli=$1 out=$2
  shift 2
  "$@" "$cli" --fast --input "file:$input" "encoder activate LMP3" "output file \"$out\"" record 'wait input' stop \
    </dev/null
}
mkdir -p "$work/win-lame"
cp "$win_cli" "$ref/windows/lame_enc.dll" "$work/win-lame/"
input=$(windows_path "$work/in.wav")
record "$work/win-lame/$(basename "$win_cli")" "$(windows_path "$work/win-lame/take.mp3")" wine \
  >"$work/win-take.out" 2>&1
check "quillwave-cli.exe records an MP3 through LAME's lame_enc.dll (got: $(tr '\t\r\n' '  |' <"$work/win-take.out"))" \
  test "$(tr -d '\r' <"$work/win-take.out" | grep -v '^wine' | cut -f1 | sort -u | tr '\n' ' ')" = "0 "
check "the MP3 quillwave-cli.exe recorded through LAME's library carries its Info tag" tagged "$work/win-lame/take.mp3"
n=$(decoded "$work/win-lame/take.mp3")
check "the MP3 recorded through LAME's lame_enc.dll decodes to about 2 s (got $n frames)" near "$n"

mkdir -p "$work/linux-lame"
cp "$linux_cli" "$ref/linux/liblame_enc.so" "$work/linux-lame/"
input=$work/in.wav
record "$work/linux-lame/$(basename "$linux_cli")" "$work/linux-lame/take.mp3" env LD_DEBUG=libs \
  >"$work/linux-take.out" 2>"$work/linux-take.err"
check "the Linux console loaded LAME's own liblame_enc.so" \
  grep -q "calling init: $work/linux-lame/liblame_enc.so" "$work/linux-take.err"
check "the Linux console records an MP3 through LAME's library (got: $(tr '\t\n' ' |' <"$work/linux-take.out"))" \
  test "$(cut -f1 "$work/linux-take.out" | sort -u | tr '\n' ' ')" = "0 "
check "the MP3 the Linux console recorded through LAME's library carries its Info tag" tagged "$work/linux-lame/take.mp3"
n=$(decoded "$work/linux-lame/take.mp3")
check "the MP3 recorded through LAME's liblame_enc.so decodes to about 2 s (got $n frames)" near "$n"
finish
