#!/usr/bin/env bash
# The local API's WebSocket round trip of `hello`, 1 and 64 requests in
# flight, against an echo server built on the npm package `ws`; one node
# client (ws_round_trip/client.js) drives both. Prints microseconds per
# message for each. Run by hand after a build:
#
#   bash benchmarks/ws_round_trip_vs_ws.sh [BUILD_DIR] [TOTAL]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${root}/build}"
total="${2:-20000}"
here="${root}/benchmarks/ws_round_trip"
cache="${HOME}/.cache/zelto-deps/ws-round-trip-bench"
source "${here}/start_servers.sh"

printf '%-10s %14s %14s %8s\n' "in flight" "zelto us/msg" "ws echo us/msg" "ratio"
for in_flight in 1 64; do
  node "${here}/client.js" "${zelto_port}" "${in_flight}" 2000 >/dev/null  # warm-up
  node "${here}/client.js" "${echo_port}" "${in_flight}" 2000 >/dev/null
  zelto="$(node "${here}/client.js" "${zelto_port}" "${in_flight}" "${total}")"
  echo_time="$(node "${here}/client.js" "${echo_port}" "${in_flight}" "${total}")"
  printf '%-10s %14s %14s %8s\n' "${in_flight}" "${zelto}" "${echo_time}" \
    "$(awk -v a="${zelto}" -v b="${echo_time}" 'BEGIN { printf "%.2fx", a / b }')"
done
