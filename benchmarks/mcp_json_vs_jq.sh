#!/usr/bin/env bash
# A 1,000-server mcp.json: one whole pass of ours (start, read, parse,
# normalize, settings, merge into the plugin state, write the text back)
# beside `jq . mcp.json` on the same file, measured by hyperfine in one run.
# Target: ours <= 1x jq.
#   benchmarks/mcp_json_vs_jq.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${build}/benchmarks/mcp_json_bench" --write "$work/mcp.json"
hyperfine --warmup 3 --min-runs 30 -N --export-json "$work/times.json" \
  "${build}/benchmarks/mcp_json_bench --once $work/mcp.json" \
  "jq . $work/mcp.json" >&2
jq -r '.results as $r | "ours: \($r[0].median * 1000 | round / 1000 * 1000) ms median",
  "jq:   \($r[1].median * 1000 | round / 1000 * 1000) ms median",
  "ratio: \(($r[0].median / $r[1].median) * 100 | round / 100)"' "$work/times.json"
