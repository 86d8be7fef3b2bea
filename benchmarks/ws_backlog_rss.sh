#!/usr/bin/env bash
# Memory held for a client that sends requests and reads no replies: one
# client sends TOTAL `hello` requests (default 150,000) to `zelto serve` and
# to an echo server on the npm package `ws`, reads nothing, and
# ws_round_trip/unread_flood.py samples each server's resident memory.
# Prints the RSS before, the peak, the growth and the RSS after the client
# left, in MiB. Run by hand after a build:
#
#   bash benchmarks/ws_backlog_rss.sh [BUILD_DIR] [TOTAL]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${root}/build}"
total="${2:-150000}"
here="${root}/benchmarks/ws_round_trip"
cache="${HOME}/.cache/zelto-deps/ws-round-trip-bench"
source "${here}/start_servers.sh"

printf '%-8s %12s %10s %12s %12s\n' "server" "before MiB" "peak MiB" "growth MiB" "after MiB"
for server in zelto echo; do
  if [ "${server}" = zelto ]; then port="${zelto_port}" pid="${zelto_pid}"; else port="${echo_port}" pid="${echo_pid}"; fi
  read -r before peak after < <(python3 "${here}/unread_flood.py" "${port}" "${pid}" "${total}")
  printf '%-8s %12s %10s %12s %12s\n' "${server}" "${before}" "${peak}" \
    "$(awk -v a="${peak}" -v b="${before}" 'BEGIN { printf "%.1f", a - b }')" "${after}"
done
