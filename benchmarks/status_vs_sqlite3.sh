#!/usr/bin/env bash
# A one-shot command's start: `zelto status` beside `sqlite3 zelto.sqlite3
# .tables` on the same folder, on a fresh data folder and on one with an
# identity, each pair timed by one hyperfine (-N, 5 warm-up runs, RUNS runs
# each, default 40): the mean of each side and the ratio of the means
# (target <= 2). The folders live in a temporary folder of their own.
#   benchmarks/status_vs_sqlite3.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${RUNS:-40}"
for tool in hyperfine sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ZELTO_MODELS_FETCH=0 ZELTO_MARKETPLACE_FETCH=0 ZELTO_RELAY_URL= ZELTO_DEFAULT_RELAY_URL=
zelto="${build}/cli/zelto"
"$zelto" --home "$work/fresh" status >/dev/null
"$zelto" --home "$work/identity" identity new >/dev/null
for folder in fresh identity; do
  hyperfine -N -w 5 -r "$runs" --export-json "$work/$folder.json" \
    "$zelto --home $work/$folder status" "sqlite3 $work/$folder/zelto.sqlite3 .tables" >/dev/null
  jq -r --arg folder "$folder" '.results as [$ours, $peer] |
    "\($folder) folder: zelto status \($ours.mean * 1000 | . * 10 | round / 10) ms, sqlite3 .tables \($peer.mean * 1000 | . * 10 | round / 10) ms (means of \($ours.times | length)), ratio \($ours.mean / $peer.mean | . * 100 | round / 100) (target <= 2)"' \
    "$work/$folder.json"
done
