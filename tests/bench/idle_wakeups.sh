#!/usr/bin/env bash
# Wake-ups of the idle window: the window shown on a virtual X display and left alone, beside a
# minimal Qt window (one label) treated the same way. strace counts the calls that wait (poll,
# select, epoll, futex, sleeps) of all threads over the measured time; each returns once per
# wake-up. Goal: the window under 1 wake-up a second.
# Usage: tests/bench/idle_wakeups.sh [build-dir] [seconds]   (default build/release 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
seconds=${2:-30}
command -v strace >/dev/null || { echo "strace is not installed (scripts/install-deps)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/quillwave"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"LAMENotice"=dword:00000001\n' \
  >"$XDG_CONFIG_HOME/quillwave/registry.reg"
cd "$work"

QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  seconds=$1
  shift
  for program in "$@"; do
    "$program" >/dev/null 2>&1 &
    pid=$!
    # Shown, its start-up done, and the pooled threads the start-up used ended (Qt ends them
    # after 30 s without work): what is left is what idling costs.
    sleep 35
    timeout -s INT "$seconds" strace -f -c -o counts -p "$pid" \
      -e trace=poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,futex,nanosleep,clock_nanosleep \
      >/dev/null 2>&1 || true
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    calls=$(awk "\$NF == \"total\" {print \$(NF - 2)}" counts)
    echo "$(basename "$program"): ${calls:-0} waits in $seconds s," \
      "$(awk -v c="${calls:-0}" -v s="$seconds" "BEGIN {printf \"%.2f\", c / s}") a second"
  done' _ "$seconds" "$build/src/quillwave" "$build/tests/bench/bare_window"
echo "goal: quillwave under 1 a second"
