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
[ -d "${cache}/node_modules/ws" ] || { echo "npm ws is not in ${cache}: run tools/setup.sh." >&2; exit 1; }
export NODE_PATH="${cache}/node_modules"

work="$(mktemp -d "${TMPDIR:-/tmp}/zelto-ws-bench.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "${pid}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT

# Starts a server writing its readiness line to FILE.
start_server() {
  local file="$1"
  shift
  "$@" >"${file}" 2>"${file}.err" &
  pids+=("$!")
}

# The port of the readiness line in FILE, once it is there.
ready_port() {
  local file="$1"
  for _ in $(seq 100); do
    if grep -q '"port"' "${file}" 2>/dev/null; then
      grep -o '"port":[0-9]*' "${file}" | head -1 | cut -d: -f2
      return
    fi
    sleep 0.1
  done
  cat "${file}.err" >&2
  echo "server did not get ready (${file})" >&2
  exit 1
}

mkdir -p "${work}/home"
HOME="${work}/home" start_server "${work}/zelto.out" "${build}/cli/zelto" serve --ready-stdout
start_server "${work}/echo.out" node "${here}/echo_server.js"
zelto_port="$(ready_port "${work}/zelto.out")"
echo_port="$(ready_port "${work}/echo.out")"

printf '%-10s %14s %14s %8s\n' "in flight" "zelto us/msg" "ws echo us/msg" "ratio"
for in_flight in 1 64; do
  node "${here}/client.js" "${zelto_port}" "${in_flight}" 2000 >/dev/null  # warm-up
  node "${here}/client.js" "${echo_port}" "${in_flight}" 2000 >/dev/null
  zelto="$(node "${here}/client.js" "${zelto_port}" "${in_flight}" "${total}")"
  echo_time="$(node "${here}/client.js" "${echo_port}" "${in_flight}" "${total}")"
  printf '%-10s %14s %14s %8s\n' "${in_flight}" "${zelto}" "${echo_time}" \
    "$(awk -v a="${zelto}" -v b="${echo_time}" 'BEGIN { printf "%.2fx", a / b }')"
done
