#!/usr/bin/env bash
# Runs a window test on a virtual X display, with or without a window manager:
#   on_display.sh none|openbox PROGRAM [ARGS...]
# Exits with 77 (skipped) where the display or the window manager is not installed.
set -uo pipefail
manager=$1
shift
command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }
if [ "$manager" != none ] && ! command -v "$manager" >/dev/null; then
  echo "SKIP: $manager is not installed"
  exit 77
fi
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  manager=$1
  shift
  if [ "$manager" != none ]; then
    "$manager" >/dev/null 2>&1 &
    wm=$!
    # Until the window manager has taken the screen.
    for _ in $(seq 1 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.05
    done
  fi
  "$@"
  status=$?
  [ -z "${wm:-}" ] || kill "$wm" 2>/dev/null
  exit $status' _ "$manager" "$@"
