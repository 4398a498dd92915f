#!/usr/bin/env bash
# Quillwave as a user gets it from `cmake --install`: the tree is installed into a temporary
# prefix and moved elsewhere, so the programs can find their libraries and the manual only
# relative to themselves. The console records each format from there, the window opens the
# installed manual from its About window, and the desktop files and manual pages pass their
# validators. Usage: install_test.sh <build-dir>
set -uo pipefail
build=$(cd "$1" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
}

# 1. The install tree, moved away from where it was installed.
if ! cmake --install "$build" --prefix "$work/stage" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "0 passed, 1 failed"
  exit 1
fi
mv "$work/stage" "$work/moved"
prefix=$work/moved
for f in bin/quillwave bin/quillwave-cli share/doc/quillwave/manual.htm \
  share/applications/org.brassmoor.quillwave.desktop share/icons/hicolor/scalable/apps/quillwave.svg \
  share/icons/hicolor/48x48/apps/quillwave.png share/metainfo/org.brassmoor.quillwave.metainfo.xml \
  share/man/man1/quillwave.1.gz share/man/man1/quillwave-cli.1.gz; do
  check "$f is installed" test -s "$prefix/$f"
done
for lib in liblame_enc.so libmacdll.so; do
  if [ -e "$build/src/$lib" ]; then
    check "$lib is installed where the programs look" test -s "$prefix/lib/quillwave/$lib"
  fi
done
check "the build tree keeps its manual beside the program" test -s "$build/src/manual.htm"
check "no installed binary keeps a path into the build tree" \
  bash -c "! readelf -d $prefix/bin/* $prefix/lib/quillwave/*.so 2>/dev/null | grep -F -- '$build'"

# A user's environment: the installed programs only, fresh settings, no display yet.
export PATH="$prefix/bin:/usr/local/bin:/usr/bin:/bin"
unset LD_LIBRARY_PATH DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/quillwave" "$XDG_RUNTIME_DIR" "$work/out"
chmod 700 "$XDG_RUNTIME_DIR"
check "the window program on the path is the installed one" test "$(command -v quillwave)" = "$prefix/bin/quillwave"

# 2. --help and --version of both programs.
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$prefix/share/metainfo/org.brassmoor.quillwave.metainfo.xml")
for program in quillwave quillwave-cli; do
  version=$("$program" --version)
  check "$program --version ends with 0" test $? -eq 0
  check "$program --version names the release $release (got '$version')" \
    bash -c "[[ '$version' =~ ^$program\ $release\ \(build\ [0-9]+\)$ ]]"
  "$program" --help >"$work/$program.help"
  check "$program --help ends with 0" test $? -eq 0
  check "$program --help begins with its usage" grep -q "^Usage: $program " "$work/$program.help"
done

# 3. The installed console records every format this build has, from a file input.
sox -q -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 2 sine 440 gain -6
# Opus records at 48 kHz unless told otherwise, and the input file must be in the recording's format.
sox -q -n -r 48000 -c 2 -b 16 "$work/in-48000.wav" synth 2 sine 440 gain -6
codec_of() { ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$1" 2>/dev/null; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo 0; }
between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN {exit !(v >= lo && v <= hi)}'; }
while read -r id codec rate; do
  # The build tree says which converters exist; the installed copy must have the same.
  if [ "$("$build/src/quillwave-cli" "encoder get exists $id" | cut -f2)" != 1 ]; then
    echo "SKIP: this build has no $id converter"
    continue
  fi
  check "the installed console has the $id converter" \
    test "$(quillwave-cli "encoder get exists $id" | cut -f2)" = 1
  ext=$(quillwave-cli "encoder command $id get extension" | cut -f2)
  out="$work/out/take-$id.$ext"
  input=$work/in.wav
  [ -n "$rate" ] && input=$work/in-$rate.wav
  answers=$(quillwave-cli --fast --input "file:$input" "encoder activate $id" "output file \"$out\"" \
    record 'wait input' stop 2>"$work/$id.err")
  check "every command of the $id recording succeeds (got $(echo "$answers" | tr '\t\n' ' |'))" \
    test "$(echo "$answers" | cut -f1 | sort -u)" = 0 || cat "$work/$id.err"
  check "the $id file holds $codec audio (got '$(codec_of "$out")')" test "$(codec_of "$out")" = "$codec"
  check "the $id file lasts about 2 s (got $(duration "$out"))" between "$(duration "$out")" 1.9 2.2
done <<'EOF'
OGG vorbis
WACM pcm_s16le
LMP3 mp3
MONK ape
FLAC flac
OPUS opus 48000
EOF

# 4. The desktop entry, the AppStream metadata and the icon.
desktop=$prefix/share/applications/org.brassmoor.quillwave.desktop
quiet() {  # a command whose output matters only when it fails
  local out
  out=$("$@" 2>&1) || { echo "$out"; return 1; }
}
check "desktop-file-validate passes" quiet desktop-file-validate "$desktop"
check "appstreamcli validate passes" \
  quiet appstreamcli validate --no-net "$prefix/share/metainfo/org.brassmoor.quillwave.metainfo.xml"
icon=$(sed -n 's/^Icon=//p' "$desktop")
check "the entry's icon '$icon' is installed as SVG and PNG" \
  test -s "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" -a -s "$prefix/share/icons/hicolor/48x48/apps/$icon.png"
check "the PNG icon is 48 x 48" bash -c "file '$prefix/share/icons/hicolor/48x48/apps/$icon.png' | grep -q '48 x 48'"
check "the entry starts an installed program" test -x "$prefix/bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" | head -1)"

# 5. The manual pages render without warnings and describe every option --help lists.
for program in quillwave quillwave-cli; do
  page=$prefix/share/man/man1/$program.1.gz
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  check "man -l $program.1 renders without warnings ($warnings)" test -z "$warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b >"$work/$program.man"
  for section in NAME SYNOPSIS OPTIONS FILES "EXIT STATUS"; do
    check "$program.1 has the section $section" grep -q "^$section" "$work/$program.man"
  done
  for option in $(grep -oE '^  (-[-a-z]+)(, -[a-z]+)?' "$work/$program.help" | tr -d ',' | tr ' ' '\n' | sort -u); do
    check "$program.1 describes $option" grep -q -- "$option" "$work/$program.man"
  done
done

# 6. The installed window under a display: --version is answered by the new process while a
# copy runs, and the About window's documentation link opens the installed manual.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
# The desktop's opener, replaced by one that notes what it was asked to open.
mkdir -p "$work/fakebin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$work/opened" >"$work/fakebin/xdg-open"
chmod +x "$work/fakebin/xdg-open"
# A user who has seen the one-time MP3 notice.
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n' \
  >"$XDG_CONFIG_HOME/quillwave/registry.reg"
(cd "$work/out" && PATH="$work/fakebin:$PATH" exec quillwave) >"$work/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
main=$(timeout 20 xdotool search --sync --name '^Quillwave$' | head -1)
check "the installed window opens" test -n "$main"
version=$(timeout 10 quillwave --version)
check "--version beside a running copy is answered by the new process (got '$version')" \
  bash -c "[[ '$version' =~ ^quillwave\ $release ]]"
check "and the running copy goes on" kill -0 "$window_pid"

if [ -n "$main" ]; then
  # Pressed again should the first key reach the window before it takes keys.
  for _ in 1 2 3; do
    timeout 10 xdotool windowfocus --sync "$main" key F1
    about=$(timeout 5 xdotool search --sync --name '^About Quillwave$' | head -1)
    [ -n "$about" ] && break
  done
  check "F1 opens the About window" test -n "$about"
fi
if [ -n "${about:-}" ]; then
  # The documentation link is the first blue text in the About window.
  import -window "$about" "$work/about.png" 2>/dev/null
  read -r x y < <(convert "$work/about.png" txt:- | awk -F'[,: ()]+' '
    /^[0-9]/ && $3 < 90 && $4 < 90 && $5 > 170 {
      if (top == "" || $2 < top) { top = $2; left = $1; right = $1 }
      if ($2 <= top + 3) { if ($1 < left) left = $1; if ($1 > right) right = $1 }
    }
    END { if (top != "") print int((left + right) / 2), top + 3 }')
  if [ -n "${x:-}" ]; then
    timeout 10 xdotool mousemove --window "$about" "$x" "$y" click 1
    for _ in $(seq 1 100); do [ -s "$work/opened" ] && break; sleep 0.1; done
  fi
  check "the documentation link opens the installed manual (opened '$(cat "$work/opened" 2>/dev/null)')" \
    grep -qxF "file://$prefix/share/doc/quillwave/manual.htm" "$work/opened"
fi

finish
