#!/usr/bin/env bash
# Grep's wall time, processor time and peak resident set beside ripgrep's
# (rg -j1) in one run: over /usr/share and over a generated 1 GiB file,
# where memory must stay flat. Each command runs once to warm the page
# cache, then the best of five times is shown with the largest resident set.
#   benchmarks/grep_memory_vs_rg.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
command -v rg >/dev/null || { echo "rg is missing (Debian: ripgrep)" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 benchmarks/search_tools/grep_memory.py "$build/benchmarks/search_tools_bench" "$scratch"
