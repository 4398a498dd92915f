#!/usr/bin/env bash
# The window in a real notification area (openbox and trayer on a virtual X display): hidden by
# Alt+H, by its minimise button and by "-minimize", and brought back by "-restore", again and
# again. Each time, hidden means unmapped with the icon docked, and restored means mapped.
#   tray_host.sh PROGRAM [CYCLES]
# Exits with 77 (skipped) where the display, openbox, trayer or xdotool is missing.
set -uo pipefail
app=$(realpath "$1")
cycles=${2:-50}
for tool in xvfb-run openbox trayer xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$work" || exit 1

exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
app=$(realpath "$1")
cycles=$2
openbox >/dev/null 2>&1 &
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 >/dev/null 2>&1 &
"$app" >app.log 2>&1 &
pid=$!

# The main window (the one with a class, not the 1x1 group leader), and how many windows the
# tray panel holds: one of its own, one more for each docked icon.
window() { xwininfo -root -tree | awk "/\"Quillwave\": \\(\"quillwave\"/ {print \$1; exit}"; }
docked() {
  xwininfo -root -tree | awk "/\"panel\": \\(\"panel\" \"trayer\"\\)/ {p = 1; next}
    p && /child(ren)?:/ {print \$1 - 1; exit} p {print 0; exit}"
}
mapped() { xwininfo -id "$win" 2>/dev/null | grep -q "IsViewable"; }
# Waits up to 5 s (or $2 tenths of a second) for a condition.
until_true() {
  for _ in $(seq 1 "${2:-100}"); do
    eval "$1" && return 0
    sleep 0.05
  done
  return 1
}

win=
until_true "win=\$(window); [ -n \"\$win\" ] && mapped" 600 || {
  echo "FAIL: the window never showed"
  cat app.log
  exit 1
}
failures=0
for i in $(seq 1 "$cycles"); do
  case $((i % 3)) in
    0) how="Alt+H"; xdotool windowactivate --sync "$win" >/dev/null 2>&1; xdotool key --window "$win" alt+h ;;
    1) how="the minimise button"; xdotool windowminimize "$win" ;;
    2) how="-minimize"; "$app" -minimize ;;
  esac
  if ! until_true "! mapped && [ \"\$(docked)\" = 1 ]"; then
    echo "FAIL $i: hidden by $how: mapped=$(mapped && echo yes || echo no), icons docked=$(docked)"
    failures=$((failures + 1))
  fi
  "$app" -restore
  if ! until_true "mapped && [ \"\$(docked)\" = 0 ]"; then
    echo "FAIL $i: -restore after $how: mapped=$(mapped && echo yes || echo no), icons docked=$(docked)"
    failures=$((failures + 1))
  fi
done
"$app" -quit
wait "$pid"
echo "$cycles cycles, $failures failures"
[ "$failures" = 0 ]
' _ "$app" "$cycles"
