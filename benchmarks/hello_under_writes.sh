#!/usr/bin/env bash
# `hello` p99 of 10 local API clients alone and while an eleventh renames a
# chat in a loop, against one `zelto serve` with a private data folder; the
# ratio of the two p99s is the figure. Run by hand after a build:
#
#   bash benchmarks/hello_under_writes.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${root}/build}"
seconds="${2:-5}"
here="${root}/benchmarks/ws_round_trip"
cache="${HOME}/.cache/zelto-deps/ws-round-trip-bench"
source "${here}/start_servers.sh"

node "${here}/hello_under_writes.js" "${zelto_port}" 10 "${seconds}"
