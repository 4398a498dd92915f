#!/usr/bin/env bash
# The Windows package as scripts/windows makes it: the licences and THIRD-PARTY.txt beside the
# files; version information in the program and both libraries, the icon in the program; a PE
# timestamp that is the source's time, so a second link of a library gives the same bytes.
#   package.sh <tree> <zip> <version> <build number> <source epoch>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"
tree=$1
zip=$2
version=$3
build=$4
epoch=$5

if [ ! -f "$zip" ]; then
  echo "FAILED: no package at $zip (scripts/windows makes it)"
  exit 1
fi
(cd "$work" && cmake -E tar xf "$zip")
stage="$work/$(basename "$zip" .zip)"

for f in THIRD-PARTY.txt licenses/lame-COPYING.txt licenses/libvorbis-COPYING.txt licenses/libogg-COPYING.txt \
  licenses/libflac-COPYING.Xiph.txt licenses/libopus-COPYING.txt licenses/libopusenc-COPYING.txt \
  licenses/libgsm-COPYRIGHT.txt licenses/portaudio-LICENSE.txt licenses/mingw-w64-debian-copyright.txt \
  licenses/gcc-runtime-debian-copyright.txt; do
  check "the package holds $f" test -s "$stage/$f"
done
for library in "LAME (libmp3lame)  *lame_enc.dll" "libvorbis" "libogg" "libFLAC  *quillwave-cli.exe" \
  "libopus  *quillwave-cli.exe" "libopusenc  *quillwave-cli.exe" "libgsm" "PortAudio" "GCC runtime" "mingw-w64"; do
  check "THIRD-PARTY.txt names $library" grep -q "^$library" "$stage/THIRD-PARTY.txt"
done
check "THIRD-PARTY.txt offers LAME's source" grep -q 'complete' "$stage/THIRD-PARTY.txt"

# The manual and the notes in Windows' words.
for words in lame_enc.dll MACDll.dll 'HKEY_CURRENT_USER\SOFTWARE\Brassmoor\Quillwave' Ctrl+Break \
  'reads and writes' 'On Windows' 'Ogg Vorbis, FLAC and Opus built in'; do
  check "manual.htm says '$words'" grep -qF "$words" "$stage/manual.htm"
done
linux_words='liblame_enc|libmp3lame0|libmacdll|SIGTERM|XDG_CONFIG_HOME|<!-- /?linux|^windows -->'
check "manual.htm has no Linux words ($(grep -oE "$linux_words" "$stage/manual.htm" | sort -u | tr '\n' ' '))" \
  test -z "$(grep -E "$linux_words" "$stage/manual.htm")"
check "README.txt says the console keeps no settings by itself" grep -q 'no settings by itself' "$stage/README.txt"
check "README.txt names FLAC and Opus among the formats" grep -q '^FLAC or Opus' "$stage/README.txt"

# The strings of a file's version resource, one "name=value" a line.
version_strings() {
  wrestool --raw -x -t 16 "$1" | python3 -c '
import re, sys
text = sys.stdin.buffer.read().decode("utf-16-le", "replace")
for name, value in re.findall(r"([A-Za-z]+)\0+([^\0]+)", text):
    print(name + "=" + value)'
}
for f in quillwave-cli.exe lame_enc.dll MACDll.dll; do
  strings=$(version_strings "$stage/$f")
  check "$f has version information (got: $(tr '\n' '|' <<<"$strings"))" \
    grep -qx "FileVersion=$version.$build" <<<"$strings"
  check "$f names itself" grep -qx "OriginalFilename=$f" <<<"$strings"
  check "$f names the product" grep -qx 'ProductName=Quillwave' <<<"$strings"
  check "$f says where the licences are" grep -q '^LegalCopyright=.*THIRD-PARTY.txt' <<<"$strings"
  stamp=$(x86_64-w64-mingw32-objdump -p "$stage/$f" | awk -F'\t+' '$1 == "Time/Date" { print $2 }')
  check "$f is stamped with the source's time ($stamp)" \
    test "$(date -u -d "$stamp" +%s 2>/dev/null)" = "$epoch"
done
check "the program carries its icon" test -n "$(wrestool -l -t 14 "$stage/quillwave-cli.exe")"
check "the libraries carry no icon" test -z "$(wrestool -l -t 14 "$stage/lame_enc.dll" "$stage/MACDll.dll")"

# A second link of one library, by the tree's own command, gives the same bytes.
cp "$tree/src/MACDll.dll" "$work/first.dll"
link=$(cd "$tree" && ninja -t commands src/MACDll.dll | tail -1)
(cd "$tree" && sh -c "$link")
check "a second link of MACDll.dll gives the same bytes" cmp -s "$work/first.dll" "$tree/src/MACDll.dll"
finish
