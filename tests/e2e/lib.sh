# shellcheck shell=bash
# Shared by the end-to-end scripts (sourced): a temporary folder $work that goes at exit, after the
# script's own cleanup function if it has one, and the count of passed and failed checks.
work=$(mktemp -d)
passed=0
failed=0

e2e_exit() {
  if declare -F cleanup >/dev/null; then cleanup; fi
  rm -rf "$work"
}
trap e2e_exit EXIT

# Exits with 77 (skipped) where no test audio server runs.
need_audio_server() {
  if [ -z "${QUILLWAVE_CI_AUDIO:-}" ]; then
    echo "SKIP: no test audio server running"
    exit 77
  fi
}

check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    return 1
  fi
}

# The closing line, ending with closing_note where a script sets one; fails where a check failed.
closing_note=""
finish() {
  echo "$passed passed, $failed failed$closing_note"
  test "$failed" -eq 0
}
