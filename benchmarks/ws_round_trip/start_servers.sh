# Sourced by the WebSocket benchmarks: starts `zelto serve` (port 0, a
# private data folder, never the default port) and the npm `ws` echo server
# beside it, and sets zelto_port, zelto_pid, echo_port and echo_pid. Needs
# `root`, `build` and `here` set; stops both and removes its folder on exit.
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

# Starts a server writing its readiness line to FILE; its pid is the last of `pids`.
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

# Nothing is fetched and no relay is named: serve reaches no other host.
start_server "${work}/zelto.out" env ZELTO_MODELS_FETCH=0 ZELTO_MARKETPLACE_FETCH=0 ZELTO_RELAY_URL= \
  ZELTO_DEFAULT_RELAY_URL= "${build}/cli/zelto" serve --ready-stdout --port 0 --home "${work}/home"
zelto_pid="${pids[-1]}"
start_server "${work}/echo.out" node "${here}/echo_server.js"
echo_pid="${pids[-1]}"
zelto_port="$(ready_port "${work}/zelto.out")"
echo_port="$(ready_port "${work}/echo.out")"
