#!/usr/bin/env bash
# Start-up costs of the program, offscreen:
#   first start: process start until the window has been shown and its start-up command line
#                applied ("-quit", so the time includes closing and saving the settings);
#   later start: handing a command line to a running copy and ending.
# Usage: tests/bench/startup.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
app=${1:-$root/build/release}/src/quillwave
work=$(mktemp -d)
trap 'pkill -f -- "$app" 2>/dev/null || true; rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/quillwave"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n' \
  >"$XDG_CONFIG_HOME/quillwave/registry.reg"
cd "$work"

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
sleep 1.5
total=0
for _ in $(seq 1 $runs); do
  start=$(date +%s%N)
  "$app" -nofocus >/dev/null 2>&1
  total=$((total + $(ms "$start")))
done
echo "later start handing over a command line: $((total / runs)) ms (mean of $runs)"
"$app" -quit >/dev/null 2>&1
