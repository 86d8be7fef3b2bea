#!/usr/bin/env bash
# `hello` p99 of 10 local API clients alone and while an eleventh renames a
# chat in a loop, against one `zelto serve` with a private data folder and
# its default worker count; the same clients alone against the npm `ws` echo
# and a python websockets echo, beside it; serve's resident memory idle,
# after its run and once it was idle for 25 s. Run by hand after a build:
#
#   bash benchmarks/hello_under_writes.sh [BUILD_DIR] [SECONDS]
#
# (CORES=2 runs serve and the peers pinned to two cores, the first two
# unless CORE_LIST names them, e.g. CORE_LIST=4,5 to leave cores 0 and 1 to
# a build.)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${root}/build}"
seconds="${2:-5}"
here="${root}/benchmarks/ws_round_trip"
cache="${HOME}/.cache/zelto-deps/ws-round-trip-bench"
if [[ -n "${CORES:-}" ]]; then
  exec taskset -c "${CORE_LIST:-$(seq -s, 0 $((CORES - 1)))}" env -u CORES -u CORE_LIST bash "$0" "$@"
fi
if [[ "$(taskset -pc $$ 2>/dev/null)" =~ :\ (.*)$ ]] && [[ "${BASH_REMATCH[1]}" != "0-$(($(nproc --all) - 1))" ]]; then
  echo "pinned to cores ${BASH_REMATCH[1]}"
fi
source "${here}/start_servers.sh"
start_server "${work}/python_echo.out" /usr/bin/python3 "${here}/echo_server.py"
python_echo_port="$(ready_port "${work}/python_echo.out")"

rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/${zelto_pid}/status"; }
idle_rss="$(rss)"
node "${here}/hello_under_writes.js" "${zelto_port}" 10 "${seconds}" | tee "${work}/serve.txt"
after_rss="$(rss)"
idle_since="${SECONDS}"
read -r _ ws_p99 _ < <(node "${here}/hello_under_writes.js" "${echo_port}" 10 "${seconds}" alone)
read -r _ py_p99 _ < <(node "${here}/hello_under_writes.js" "${python_echo_port}" 10 "${seconds}" alone)
serve_p99="$(awk '/^alone/ { print $3 }' "${work}/serve.txt")"
echo "echo peers, p99 ms: ws ${ws_p99}, python websockets ${py_p99}"
awk -v s="${serve_p99}" -v w="${ws_p99}" -v p="${py_p99}" 'BEGIN {
  printf "serve p99 alone / ws echo: %.2fx (target <= 1.2x); / python echo: %.2fx (target <= 1x)\n", s / w, s / p }'
# serve is idle while the peers run; 25 s of idle in all.
sleep "$((25 - (SECONDS - idle_since) > 0 ? 25 - (SECONDS - idle_since) : 0))"
rested_rss="$(rss)"
echo "serve resident memory: idle ${idle_rss} MiB, after its run ${after_rss} MiB," \
  "after $((SECONDS - idle_since)) s idle ${rested_rss} MiB" \
  "(target <= 1.5x idle: $(awk -v a="${rested_rss}" -v i="${idle_rss}" 'BEGIN { printf "%.2fx", a / i }'))"
