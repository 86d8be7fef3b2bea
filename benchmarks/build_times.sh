#!/usr/bin/env bash
# The two build times a developer meets, measured on fresh clones of this
# checkout's HEAD (commit first) with a compiler cache of their own, so the
# shared cache is neither used nor disturbed:
#   cold   the README's test command (tools/test.sh: set-up, build, every
#          test) on COLD_CORES cores (taskset) with an empty cache;
#   warm   tools/setup.sh in a second clone in another folder, with the cache
#          the cold run filled, on every core: what a second checkout costs,
#          and how many of its compiles the cache served.
# Run as a user whose Debian packages tools/setup.sh already installed:
#
#   bash benchmarks/build_times.sh [COLD_CORES [LOG_DIR]]
#
# LOG_DIR keeps the output of both runs (cold.log, warm.log) and the cold
# build's .ninja_log (cold.ninja_log: each step's start and end, in ms).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cold_cores="${1:-2}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zelto-build-times.XXXXXX")"
trap 'rm -rf "${work}"' EXIT
logs="${2:-${work}/logs}"
mkdir -p "${logs}"
export CCACHE_DIR="${work}/ccache"
mkdir -p "${CCACHE_DIR}"

# timed LOG_NAME COMMAND...: "WALL PROCESSOR" in whole seconds. Processor
# time (user and system, every process) barely changes with other load on
# the machine; wall time does.
timed() {
  local log="${logs}/$1.log" times="${logs}/$1.times"
  shift
  /usr/bin/time -f '%e %U %S' -o "${times}" "$@" >"${log}" 2>&1 || { tail -n 40 "${log}" >&2; return 1; }
  awk '{ printf "%d %d\n", $1, $2 + $3 }' "${times}"
}

minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

# Hits and compiles from ccache's machine-readable counters.
cache_hits() {
  ccache --print-stats | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    END { printf "%d of %d compiles (%.1f%%)", hits, hits + misses, (hits + misses) ? 100 * hits / (hits + misses) : 0 }'
}

git clone --quiet "${root}" "${work}/first"
git clone --quiet "${root}" "${work}/second-checkout"
last_core=$((cold_cores - 1))

ccache -z >/dev/null
read -r wall processor < <(cd "${work}/first" && timed cold taskset -c "0-${last_core}" bash tools/test.sh)
[ -n "${wall:-}" ] || exit 1
cp "${work}/first/build/.ninja_log" "${logs}/cold.ninja_log"
echo "cold build and tests on ${cold_cores} cores, empty cache: $(minutes "${wall}") ($(minutes "${processor}") of processor time)"

ccache -z >/dev/null
read -r wall processor < <(cd "${work}/second-checkout" && timed warm bash tools/setup.sh)
[ -n "${wall:-}" ] || exit 1
echo "build of a second checkout on $(nproc) cores, warm cache: $(minutes "${wall}") ($(minutes "${processor}") of processor time); cache hits: $(cache_hits)"
