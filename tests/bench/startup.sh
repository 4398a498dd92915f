#!/usr/bin/env bash
# Start-up costs of the program:
#   window mapped: process start until the X server maps the window, beside a minimal Qt window
#                  (a main window with one label) measured the same way, the two alternating on one
#                  virtual display without a window manager; medians and their ratio (goal: 1.10 or less);
#   first start:   process start until the window has been shown and its start-up command line
#                  applied ("-quit", so the time includes closing and saving the settings), offscreen;
#   later start:   handing a command line to a running copy and ending, offscreen.
# Usage: tests/bench/startup.sh [build-dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
rounds=${2:-30}
app=$build/src/quillwave
work=$(mktemp -d)
running=
trap '[ -z "$running" ] || kill "$running" 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/quillwave"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n' \
  >"$XDG_CONFIG_HOME/quillwave/registry.reg"
cd "$work"

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One display for all rounds: without -noreset it would restart whenever the last client leaves.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  for _ in $(seq 0 "$3"); do
    echo "bare $("$1/tests/bench/map_time" "$1/tests/bench/bare_window")"
    echo "app $("$1/tests/bench/map_time" "$2")"
  done' _ "$build" "$app" "$rounds" | tail -n +3 >"$work/mapped"  # the first round warms the caches
bare=$(awk '$1 == "bare" {print $2}' "$work/mapped" | median)
mapped=$(awk '$1 == "app" {print $2}' "$work/mapped" | median)
echo "window mapped: $mapped ms, minimal Qt window: $bare ms (medians of $rounds alternating runs)," \
  "ratio $(awk -v a="$mapped" -v b="$bare" 'BEGIN {printf "%.2f", a / b}')"

export QT_QPA_PLATFORM=offscreen
ms() { echo $((($(date +%s%N) - $1) / 1000000)); }
runs=10
"$app" -quit >/dev/null 2>&1  # warm the caches
total=0
for _ in $(seq 1 $runs); do
  start=$(date +%s%N)
  "$app" -quit >/dev/null 2>&1
  total=$((total + $(ms "$start")))
done
echo "first start to window shown, command line applied and closed: $((total / runs)) ms (mean of $runs)"

"$app" >/dev/null 2>&1 &
running=$!
sleep 1.5
total=0
for _ in $(seq 1 $runs); do
  start=$(date +%s%N)
  "$app" -nofocus >/dev/null 2>&1
  total=$((total + $(ms "$start")))
done
echo "later start handing over a command line: $((total / runs)) ms (mean of $runs)"
"$app" -quit >/dev/null 2>&1
wait "$running" || true
running=
