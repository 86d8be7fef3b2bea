#!/usr/bin/env bash
# Builds the benchmarks and runs every row of the table in docs/performance.md
# with its peer, in one run, and writes that table: each row's figures with
# the date, the machine's load average before and after it and the cores it
# ran on. Rows that compare processor work run both sides pinned to the same
# cores (taskset; PIN_CORES, default 2,3). Every benchmark's data goes under
# one temporary folder, removed at the end (KEEP=1 keeps it, with the logs).
#
#   bash benchmarks/run_all.sh [build folder, default build] [--docs] [--only ID,ID] [--list]
#
# --docs writes the rows run into the table of docs/performance.md between
# its markers (with --only, the other rows keep their line); otherwise the
# table is printed. The rows, their peers and the Python
# modules each needs are in benchmarks/run_all.py. Nothing here contacts a
# host other than 127.0.0.1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="build"
if [[ $# -gt 0 && "$1" != --* ]]; then
  build="$1"
  shift
fi
build="$(cd "${root}" && cd "${build}" && pwd)"
# Debian's python3 drives the rows; run_all.py then finds, for each row, an
# interpreter with the modules that row's scripts import.
driver=/usr/bin/python3
[[ -x "${driver}" ]] || driver="$(command -v python3)"
if [[ " $* " != *" --list "* && -z "${NO_BUILD:-}" ]]; then
  ninja -C "${build}" -j "${BUILD_JOBS:-3}" benchmarks zelto fake_relay_program qjs >/dev/null
fi
exec "${driver}" "${root}/benchmarks/run_all.py" "${build}" "$@"
