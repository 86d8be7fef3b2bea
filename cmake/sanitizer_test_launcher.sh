#!/usr/bin/env bash
# Runs one test of a sanitizer build: the test's command with the reports of
# every sanitized process it runs (the test binary, the zelto program and the
# helpers it starts, their children) collected in a folder of its own, and
# fails the test when any process reported an error, whether or not the
# test read that process's exit status or error output.
#   sanitizer_test_launcher.sh COMMAND [ARGUMENTS...]
set -uo pipefail

reports="$(mktemp -d "${TMPDIR:-/tmp}/zelto-sanitizer-reports.XXXXXX")" || exit 1
trap 'rm -rf "${reports}"' EXIT
# AddressSanitizer, LeakSanitizer and ThreadSanitizer write their reports to
# log_path.PID; UndefinedBehaviorSanitizer's go to the standard error as
# before, with a line in ubsan.PID (cmake/sanitizer_options.cpp).
export ASAN_OPTIONS="${ASAN_OPTIONS:+${ASAN_OPTIONS}:}log_path=${reports}/asan"
export TSAN_OPTIONS="${TSAN_OPTIONS:+${TSAN_OPTIONS}:}log_path=${reports}/tsan"
export ZELTO_SANITIZER_REPORTS="${reports}"

"$@"
status=$?

shopt -s nullglob
files=("${reports}"/*)
if [ ${#files[@]} -gt 0 ]; then
  for file in "${files[@]}"; do
    echo "---- sanitizer output ${file##*/} ----" >&2
    cat "${file}" >&2
  done
  # ThreadSanitizer heads its reports "WARNING: ThreadSanitizer:".
  if grep -q -e "ERROR: " -e "WARNING: ThreadSanitizer" "${files[@]}"; then
    echo "A sanitizer reported an error in a process of this test (above)." >&2
    exit 1
  fi
fi
exit "${status}"
