#!/usr/bin/env bash
# CPU time of an idle `zelto serve` holding its sync socket to the fake
# relay for SECONDS (the relay pings every 20 s, no blobs), beside a
# python3-websockets client that holds one connection to the same relay and
# answers the same pings. Both read from procfs; the figure is serve's CPU
# time over the client's (target: at most 1). Run by hand after building
# `zelto` and `fake_relay_program`:
#
#   bash benchmarks/sync_idle_vs_websockets.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${root}/build}"
seconds="${2:-60}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zelto-sync-bench.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "${pid}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT

mkfifo "${work}/relay.in"
"${build}/runner/tests/fake_relay_program" --ping-ms 20000 --peer-token <"${work}/relay.in" >"${work}/relay.out" &
pids+=("$!")
exec 3>"${work}/relay.in"
for _ in $(seq 100); do [ "$(wc -l <"${work}/relay.out")" -ge 2 ] && break; sleep 0.1; done
relay_url="$(sed -n 1p "${work}/relay.out")"
peer_token="$(sed -n 2p "${work}/relay.out")"
export ZELTO_RELAY_URL="${relay_url}"
# Nothing but the fake relay: no catalog or marketplace fetch.
export ZELTO_MODELS_FETCH=0 ZELTO_MARKETPLACE_FETCH=0

"${build}/cli/zelto" identity new --home "${work}/home" >/dev/null
"${build}/cli/zelto" serve --ready-stdout --port 0 --home "${work}/home" >"${work}/serve.out" 2>"${work}/serve.err" &
serve_pid="$!"
pids+=("${serve_pid}")
for _ in $(seq 100); do grep -q '"port"' "${work}/serve.out" 2>/dev/null && break; sleep 0.1; done
python3 "${root}/benchmarks/sync_idle/hold_socket.py" "${relay_url/http:/ws:}/v1/sync" "${peer_token}" "${seconds}" &
client_pid="$!"
pids+=("${client_pid}")

# utime + stime in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
serve_start="$(cpu_ticks "${serve_pid}")"
client_start="$(cpu_ticks "${client_pid}")"
sleep "$((seconds - 1))"
serve_used="$(($(cpu_ticks "${serve_pid}") - serve_start))"
client_used="$(($(cpu_ticks "${client_pid}") - client_start))"
hz="$(getconf CLK_TCK)"
echo "over ${seconds} s idle, relay pings every 20 s:"
echo "  zelto serve:        $(awk -v t="${serve_used}" -v hz="${hz}" 'BEGIN{printf "%.3f", t / hz}') s CPU"
echo "  python3 websockets: $(awk -v t="${client_used}" -v hz="${hz}" 'BEGIN{printf "%.3f", t / hz}') s CPU"
echo "  ratio serve/client: $(awk -v a="${serve_used}" -v b="${client_used}" 'BEGIN{ if (b == 0) b = 1; printf "%.2f", a / b}')"
