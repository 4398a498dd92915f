#!/usr/bin/env bash
# The Debian package as a new user makes it: scripts/package in a fresh clone of this repository,
# then lintian on the package, what it holds and what it depends on; where the test runs as root
# and no Quillwave package is installed yet, it is installed with apt-get, used from /usr and
# removed again. Usage: package_test.sh
set -uo pipefail
source_tree=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

if ! git clone -q "$source_tree" "$work/clone" >"$work/clone.log" 2>&1; then
  cat "$work/clone.log"
  echo "0 passed, 1 failed"
  exit 1
fi
if ! "$work/clone/scripts/package" >"$work/package.log" 2>&1; then
  tail -n 40 "$work/package.log"
  echo "0 passed, 1 failed (scripts/package failed in a fresh clone)"
  exit 1
fi
build="$work/clone/build/package"
deb=$(ls "$build"/quillwave_*.deb)
dpkg-deb -c "$deb" >"$work/contents"
depends=$(dpkg-deb -f "$deb" Depends)

# Debian's own checks: no errors, and no warnings the package does not explain itself.
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
grep -v 'running with root privileges' "$work/lintian" | sed 's/^/lintian: /'
check "lintian finds no errors" bash -c "! grep -q '^E: ' '$work/lintian'"
check "lintian finds no warnings" bash -c "! grep -q '^W: ' '$work/lintian'"
check "the copyright file is machine-readable" bash -c \
  "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/share/doc/quillwave/copyright | head -1 |
   grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'"
check "the package has no maintainer scripts" bash -c \
  "! dpkg-deb --ctrl-tarfile '$deb' | tar -t | grep -Eq '(preinst|postinst|prerm|postrm)$'"

# What the package holds, under /usr, with folders anyone may enter.
for f in usr/bin/quillwave usr/bin/quillwave-cli usr/share/doc/quillwave/manual.htm \
  usr/share/applications/org.brassmoor.quillwave.desktop usr/share/icons/hicolor/scalable/apps/quillwave.svg \
  usr/share/icons/hicolor/48x48/apps/quillwave.png usr/share/metainfo/org.brassmoor.quillwave.metainfo.xml \
  usr/share/man/man1/quillwave.1.gz usr/share/man/man1/quillwave-cli.1.gz \
  usr/share/doc/quillwave/copyright usr/share/doc/quillwave/changelog.Debian.gz; do
  check "the package holds /$f" grep -q " \./$f$" "$work/contents"
done
libs=()
for lib in liblame_enc.so libmacdll.so; do
  [ -e "$build/src/$lib" ] && libs+=("$lib")
done
for lib in "${libs[@]}"; do
  check "the package holds /usr/lib/quillwave/$lib" grep -q " \./usr/lib/quillwave/$lib$" "$work/contents"
done
check "every folder is root's and 755" \
  bash -c "! grep '^d' '$work/contents' | grep -v '^drwxr-xr-x root/root '"
check "nothing lies outside /usr" bash -c "! awk '{print \$6}' '$work/contents' | grep -v '^\./usr/\|^\./$'"

# Dependencies found from the binaries themselves, and the sound libraries they load at run time.
for needed in libqt6widgets6 libqt6svg6 libpulse0 libportaudio2 libasound2 libvorbisenc2 libvorbis0a \
  libogg0 libgsm1 libc6; do
  check "the package depends on $needed (Depends: $depends)" grep -q "\b$needed\b" <<<"$depends"
done
if [ -e "$build/src/liblame_enc.so" ]; then
  check "the MP3 library brings libmp3lame0 along" grep -q '\blibmp3lame0\b' <<<"$depends"
fi

# Installing and removing it, where this test may change the system.
if [ "$(id -u)" -ne 0 ]; then
  echo "NOTE: not root, the package was not installed"
elif dpkg-query -W -f '${Status}' quillwave 2>/dev/null | grep -q 'installed'; then
  echo "NOTE: a quillwave package is installed already; it was left alone"
else
  apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends -o DPkg::Lock::Timeout=120)
  "${apt[@]}" install "$deb" >"$work/apt-install.log" 2>&1
  status=$?
  [ "$status" -eq 0 ] || cat "$work/apt-install.log"
  check "apt-get installs the package" test "$status" -eq 0
  version=$(/usr/bin/quillwave-cli --version)
  check "/usr/bin/quillwave-cli --version answers (got '$version')" \
    bash -c "[[ '$version' =~ ^quillwave-cli\ [0-9]+\.[0-9]+\.[0-9]+ ]]"
  check "/usr/bin/quillwave --version answers" bash -c "/usr/bin/quillwave --version | grep -q '^quillwave '"
  for lib in "${libs[@]}"; do
    id=$([ "$lib" = liblame_enc.so ] && echo LMP3 || echo MONK)
    check "the installed console loads $lib" \
      test "$(XDG_CONFIG_HOME=$work/config /usr/bin/quillwave-cli "encoder get exists $id" | cut -f2)" = 1
  done
  check "man finds the installed page" bash -c "man -w quillwave-cli | grep -q '^/usr/share/man/man1/quillwave-cli.1.gz$'"
  "${apt[@]}" remove quillwave >"$work/apt-remove.log" 2>&1
  status=$?
  [ "$status" -eq 0 ] || cat "$work/apt-remove.log"
  check "apt-get removes the package" test "$status" -eq 0
  # Not even in "config-files" state: there is nothing left to purge.
  state=$(dpkg-query -W -f '${db:Status-Status}' quillwave 2>/dev/null)
  check "dpkg knows it no more after remove (state '$state')" test -z "$state" -o "$state" = not-installed
  [ -z "$state" ] || [ "$state" = not-installed ] || "${apt[@]}" purge quillwave >/dev/null 2>&1
  left=$(awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' "$work/contents" | while read -r f; do
    [ -e "$f" ] && echo "$f"; done)
  check "no file of the package is left ($left)" test -z "$left"
fi

finish
