# Sourced by the benchmark scripts: tools, inputs and measures they share.
# Sets root, build (first argument, default build/release), cli and a temporary folder work.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/release}
cli="$build/src/quillwave-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Music-like: a chord with a slow tremolo over soft noise, 44.1 kHz 16-bit stereo. music SECONDS FILE
music() {
  sox -q -n -r 44100 -c 2 -b 16 "$2" synth "$1" sine 220 sine 277 sine 330 pinknoise \
    remix 1,2,3,4 1,2,4 tremolo 3 40 gain -n -3
}

# Instructions callgrind counts for one command.
instructions() {
  rm -f "$work/cg.out"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.log" ||
    { cat "$work/cg.log" >&2; exit 1; }
  awk '/^summary:/ {print $2}' "$work/cg.out"
}

# User+system seconds of one command, to the millisecond; its output is kept in $work/out.
cpu() {
  (
    "$@" >"$work/out" 2>&1
    times
  ) | awk 'NR == 2 {gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4}'
}

sum() { awk -v a="$1" -v b="$2" 'BEGIN {print a + b}'; }
ratio() { awk -v a="$1" -v b="$2" -v f="${3:-%.4f}" 'BEGIN {printf f, a / b}'; }
