#!/usr/bin/env bash
# Times the ls, find and grep tools beside their peers in one run: ripgrep
# (rg -j1 --hidden) for grep, fdfind (-j1 --hidden --glob) for find and
# ls -f for ls, on a generated tree of 200,000 files with .gitignore files at
# several depths, and over /usr/include and /usr/share where present. Each
# command runs once to warm the page cache, then the best of three wall
# times is shown with the largest resident set size.
#   benchmarks/search_tools_bench.sh [build folder, default build] [files, default 200000]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
files="${2:-200000}"
for tool in rg fdfind; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian: ripgrep, fd-find)" >&2; exit 1; }
done
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
echo "writing the tree ($files files) ..."
/usr/bin/python3 benchmarks/search_tools/make_tree.py "$tree/tree" "$files"
/usr/bin/python3 benchmarks/search_tools/compare.py "$build/benchmarks/search_tools_bench" "$tree/tree"
