#!/usr/bin/env bash
# quillwave-cli.exe under Wine records the same simulated input into every format as the Linux
# console does; ffmpeg on Linux judges both: WAVE PCM, IMA ADPCM, APE and FLAC decode to the same
# samples, Ogg, MP3 and Opus to the same length and level. flac and opusdec judge their formats
# too: FLAC decodes to the input's own samples, Opus to exactly the input's length. One name outside ASCII shows that UTF-8
# names reach Windows' wide calls intact. A file already there is replaced only by a recording
# that got audio, with nothing left beside it.
#   cli_formats.sh quillwave-cli.exe linux-quillwave-cli
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"
win_cli=$1
linux_cli=$2
wine() { "$here/wine.sh" "$@"; }
windows_path() { echo "Z:${1//\//\\}"; }

if [ ! -x "$linux_cli" ]; then
  echo "FAILED: no Linux console at $linux_cli to compare with (scripts/test builds it first)"
  exit 1
fi
# Starts the prefix, or skips where Wine cannot start.
wine cmd /c exit 0 >/dev/null 2>&1 || exit $?

# --help in Windows' words: the registry, the manual beside the program, Ctrl+Break.
help=$(wine "$win_cli" --help </dev/null 2>/dev/null | tr -d '\r')
for words in 'Settings live in the registry.' 'reads and writes them only when told to' \
  'manual.htm beside quillwave-cli.exe' 'Ctrl+Break and closing the console window'; do
  check "--help under Wine says '$words'" grep -qF "$words" <<<"$help"
done
check "--help under Wine names no Linux place or signal ($(grep -E 'XDG|man quillwave|SIG' <<<"$help" | tr '\n' '|'))" \
  test -z "$(grep -E 'XDG|man quillwave|SIG' <<<"$help")"

sox -q -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 2 sine 440 gain -6
# Opus records at its own rate by default.
sox -q -n -r 48000 -c 2 -b 16 "$work/in-48000.wav" synth 2 sine 440 gain -6

# The WAVE codecs as a registry preset, imported into both registries (44.1 kHz stereo input).
in='01,00,02,00,44,ac,00,00,10,b1,02,00,04,00,10,00,00,00'
declare -A out=(
  [pcm]=$in
  [ima]='11,00,02,00,44,ac,00,00,db,ac,00,00,00,08,04,00,02,00,f9,07'
)
mkdir -p "$work/config/quillwave"
{
  echo REGEDIT4
  for f in pcm ima; do
    size=$(($(tr -cd , <<<"${out[$f]}" | wc -c) + 1))
    printf '\n[HKEY_CURRENT_USER\\SOFTWARE\\QuillwaveWine\\%s\\Encoder Settings]\n"Active"="WACM"\n' "$f"
    printf '\n[HKEY_CURRENT_USER\\SOFTWARE\\QuillwaveWine\\%s\\Encoder Settings\\WACM]\n' "$f"
    printf '"Rate"=dword:0000ac44\n"Channels"=dword:00000002\n"BPS"=dword:00000010\n'
    printf '"InSize"=dword:00000012\n"In"=hex:%s\n"OutSize"=dword:%08x\n"Out"=hex:%s\n' "$in" "$size" "${out[$f]}"
  done
} >"$work/config/quillwave/registry.reg"
export XDG_CONFIG_HOME="$work/config"
check "Wine's regedit imports the presets" wine regedit </dev/null /s "$(windows_path "$work/config/quillwave/registry.reg")"

codec_of() { ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$1" 2>/dev/null; }
decode() { ffmpeg -nostdin -v error -i "$1" -f s16le -ac 2 -ar 44100 - 2>/dev/null; }
# Seconds and RMS level in dBFS of a file's decoded samples.
measure() {
  decode "$1" | python3 -c '
import math, sys, array
a = array.array("h"); a.frombytes(sys.stdin.buffer.read())
rms = math.sqrt(sum(x * x for x in a) / max(len(a), 1)) / 32768
print(len(a) / 2 / 44100, 20 * math.log10(max(rms, 1e-9)))'
}
# An APE file without the APEv2 tag at its end (the footer's size counts items and footer).
untagged() {
  python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read()
if d[-32:-24] == b"APETAGEX":
    d = d[:len(d) - 32 - struct.unpack("<I", d[-20:-16])[0]]
sys.stdout.buffer.write(d)' "$1"
}
close_to() { python3 -c 'import sys; a, b, tol = map(float, sys.argv[1:]); sys.exit(abs(a - b) > tol)' "$@"; }

mkdir -p "$work/linux" "$work/wine"
while read -r name setup ext codec compare rate; do
  input=$work/in${rate:+-$rate}.wav
  if [ "$setup" = preset ]; then
    first="encoder load preset registry \"\\SOFTWARE\\QuillwaveWine\\$name\""
  else
    first="encoder activate $setup"
  fi
  file=take-$name.$ext
  [ "$name" = pcm ] && file="Aufnahme-$name-ü-日本.$ext"
  "$linux_cli" --fast --input "file:$input" "$first" "output file \"$work/linux/$file\"" record \
    'wait input' stop </dev/null >"$work/linux-$name.out" 2>&1
  wine "$win_cli" --fast --input "file:$(windows_path "$input")" "$first" \
    "output file \"$(windows_path "$work/wine/$file")\"" record 'wait input' stop </dev/null >"$work/wine-$name.out" 2>"$work/wine-$name.err"
  answers=$(tr -d '\r' <"$work/wine-$name.out" | cut -f1 | sort -u | tr '\n' ' ')
  check "every command of the $name recording succeeds under Wine (got: $(tr '\t\r\n' '  |' <"$work/wine-$name.out"))" \
    test "$answers" = "0 "
  # Wine's own notes (a volume it will not describe) may stand there; the console's may not.
  check "the Wine $name recording says nothing on standard error (got: $(tr '\r\n' ' |' <"$work/wine-$name.err"))" \
    test -z "$(grep -v '^wine: ' "$work/wine-$name.err" | tr -d '\r')"
  check "the Wine $name file is there under its own name ($file)" test -s "$work/wine/$file"
  check "the Wine $name file holds $codec audio (got '$(codec_of "$work/wine/$file")')" \
    test "$(codec_of "$work/wine/$file")" = "$codec"
  if [ "$name" = ape ]; then
    # Their tags differ in the start time, so the audio before them is compared.
    check "the Wine and Linux APE files are the same byte for byte up to their tags ($(stat -c %s "$work/wine/$file") and $(stat -c %s "$work/linux/$file") bytes)" \
      cmp -s <(untagged "$work/wine/$file") <(untagged "$work/linux/$file")
    check "the Wine APE file ends in an APEv2 tag naming Quillwave" \
      grep -q "^TAG:Encoder=Quillwave " < <(ffprobe -v error -show_entries format_tags "$work/wine/$file")
  fi
  if [ "$name" = flac ]; then
    check "flac -t finds the Wine FLAC file sound ($(flac -t -s "$work/wine/$file" 2>&1 | tr '\n' ' '))" \
      flac -t -s "$work/wine/$file"
    check "flac -d decodes the Wine FLAC file to the input's samples" \
      cmp -s <(flac -d -s -c --force-raw-format --endian=little --sign=signed "$work/wine/$file") \
      <(sox "$input" -t raw -)
  fi
  if [ "$name" = opus ]; then
    # opusdec honours the pre-skip and the end trimming.
    frames() { opusdec --quiet --rate 48000 "$1" - 2>/dev/null | wc -c | awk '{ print $1 / 4 }'; }
    check "opusdec decodes the Wine Opus file to the input's length ($(frames "$work/wine/$file") frames, the Linux one $(frames "$work/linux/$file"), the input $(soxi -s "$input"))" \
      test "$(frames "$work/wine/$file")" = "$(soxi -s "$input")" -a "$(frames "$work/linux/$file")" = "$(soxi -s "$input")"
  fi
  if [ "$compare" = samples ]; then
    check "the Wine and Linux $name files decode to the same samples" \
      cmp -s <(decode "$work/wine/$file") <(decode "$work/linux/$file")
  else
    read -r wine_s wine_db < <(measure "$work/wine/$file")
    read -r linux_s linux_db < <(measure "$work/linux/$file")
    check "the Wine $name file lasts as long as the Linux one ($wine_s s, $linux_s s)" close_to "$wine_s" "$linux_s" 0.03
    check "the Wine $name file has the Linux one's level ($wine_db dB, $linux_db dB)" close_to "$wine_db" "$linux_db" 0.2
  fi
done <<'EOF'
pcm preset wav pcm_s16le samples
ima preset wav adpcm_ima_wav samples
ape MONK ape ape samples
ogg OGG ogg vorbis level
mp3 LMP3 mp3 mp3 level
flac FLAC flac flac samples
opus OPUS opus opus level 48000
EOF
# An existing file: a recording without audio leaves it as it was, one with audio replaces it.
sox -q -n -r 44100 -c 2 -b 16 "$work/empty.wav" trim 0 0
mkdir -p "$work/keep"
echo precious >"$work/keep/take.ogg"
for input in empty in; do
  wine "$win_cli" --fast --input "file:$(windows_path "$work/$input.wav")" 'encoder activate OGG' \
    "output file \"$(windows_path "$work/keep/take.ogg")\"" record 'wait input' stop </dev/null >/dev/null 2>&1
  if [ "$input" = empty ]; then
    check "a recording without audio leaves the existing file as it was" \
      test "$(cat "$work/keep/take.ogg")" = precious
  else
    check "a recording with audio replaces the existing file (got '$(codec_of "$work/keep/take.ogg")')" \
      test "$(codec_of "$work/keep/take.ogg")" = vorbis
  fi
  check "nothing is left beside the file after the $input recording ($(ls -A "$work/keep" | tr '\n' ' '))" \
    test "$(ls -A "$work/keep")" = take.ogg
done
# A full disk is told as one: Windows' own error, not the C runtime's "Invalid argument". Root
# makes a small file system that an APE recording fills before the drive's reserve stops it.
if [ "$(id -u)" -eq 0 ] && mkdir -p "$work/small" && mount -t tmpfs -o size=256k tmpfs "$work/small"; then
  cleanup() { umount "$work/small" 2>/dev/null; }
  sox -q -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth 10 noise gain -6
  wine "$win_cli" --fast --input "file:$(windows_path "$work/noise.wav")" 'encoder activate MONK' \
    "output file \"$(windows_path "$work/small/take.ape")\"" record 'wait input' stop </dev/null >/dev/null \
    2>"$work/full.err"
  check "a full disk says 'No space left on device' (got: $(tr -d '\r' <"$work/full.err" | tr '\n' '|'))" \
    grep -q 'take.ape": No space left on device\.' "$work/full.err"
  cleanup
else
  echo "note: a full disk is not tried (only root can make a small file system here)"
fi

# A read-only file is refused at the start, with a sentence, and keeps its contents and its flag.
mkdir -p "$work/locked"
echo precious >"$work/locked/take.ogg"
chmod 444 "$work/locked/take.ogg"
answer=$(wine "$win_cli" --fast --input "file:$(windows_path "$work/in.wav")" 'encoder activate OGG' \
  "output file \"$(windows_path "$work/locked/take.ogg")\"" record 'wait input' stop </dev/null 2>&1 | tr -d '\r')
check "a read-only file is refused with a sentence (got: $(tr '\t\n' ' |' <<<"$answer"))" \
  grep -q 'take.ogg": the file is read-only\.' <<<"$answer"
check "the read-only file keeps its contents and its flag ($(stat -c %a "$work/locked/take.ogg"))" \
  test "$(cat "$work/locked/take.ogg")" = precious -a "$(stat -c %a "$work/locked/take.ogg")" = 444
check "nothing is left beside the read-only file ($(ls -A "$work/locked" | tr '\n' ' '))" \
  test "$(ls -A "$work/locked")" = take.ogg
finish
