#!/usr/bin/env bash
# `zelto chats list` (the whole one-shot: start, open the data folder, list)
# beside the sqlite3 shell counting the chats of the same database, on a
# folder of 500 chats and 20 000 messages, measured by hyperfine in one run.
# Target: ours <= 3x the shell.
#   benchmarks/chats_list_vs_sqlite3.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
folder="$work/home"
"${build}/benchmarks/chats_list_fixture_bench" "$folder"
hyperfine --warmup 3 --min-runs 30 -N --export-json "$work/times.json" \
  "${build}/cli/zelto chats list --home $folder" \
  "sqlite3 $folder/zelto.sqlite3 'select count(*) from chats'" >&2
jq -r '.results as $r | "zelto chats list: \($r[0].median * 1000 | round / 1000 * 1000) ms median",
  "sqlite3 count:   \($r[1].median * 1000 | round / 1000 * 1000) ms median",
  "ratio: \(($r[0].median / $r[1].median) * 100 | round / 100)"' "$work/times.json"
