#!/usr/bin/env bash
# Runs a Windows program under Wine: wine.sh program.exe [arguments...]
# The prefix lies in build/windows/wine (WINEPREFIX overrides), made once, without the Mono and
# Gecko prompts; exits 77 with the reason where Wine cannot start on this machine.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
# No windows and no dialogs: everything runs on Wine's headless drivers.
unset DISPLAY WAYLAND_DISPLAY
# Debian's 64-bit loader; elsewhere the launcher on the path.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ]; then
  echo "wine.sh: Wine is not installed (scripts/install-deps installs it); skipped" >&2
  exit 77
fi
mkdir -p "$(dirname "$WINEPREFIX")"
# One start makes the prefix; tests running at the same time wait for it.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.made" ]; then
    if ! timeout 300 "$wine" wineboot -i >"$WINEPREFIX.log" 2>&1; then
      echo "wine.sh: Wine could not make its prefix in $WINEPREFIX (see $WINEPREFIX.log); skipped" >&2
      exit 77
    fi
    timeout 60 wineserver -w 2>/dev/null
    touch "$WINEPREFIX/.made"
  fi
) 9>"$WINEPREFIX.lock" || exit $?
exec timeout "${WINE_TIMEOUT:-500}" "$wine" "$@"
