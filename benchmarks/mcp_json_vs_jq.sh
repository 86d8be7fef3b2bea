#!/usr/bin/env bash
# A 1,000-server mcp.json beside `jq . mcp.json` on the same file, in rounds
# taking turns, all in this one run. Target: ours <= 1x jq.
#   the pass:        parse, normalize, settings, load_mcp_json_servers and
#                    mcp_json_text in a running process (the Google Benchmark
#                    BM_McpJsonThousandServers, median of its repetitions)
#                    beside jq's median time by hyperfine;
#   the new process: one whole pass of ours in a new process (start, read,
#                    the pass, exit; `mcp_json_bench --once`) beside jq, both
#                    timed by one hyperfine.
#   benchmarks/mcp_json_vs_jq.sh [build folder, default build] [rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
rounds="${2:-5}"
bench="${build}/benchmarks/mcp_json_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write "$work/mcp.json"

ms() { jq -r "$1 * 100000 | round / 100"; }  # seconds to ms, two places
printf '%-6s %10s %12s %8s %9s %15s %12s\n' round pass_ms pass_cpu_ms jq_ms pass/jq new_process_ms process/jq
pass_ratios=()
process_ratios=()
for round in $(seq 1 "$rounds"); do
  "$bench" --benchmark_filter='^BM_McpJsonThousandServers$' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/pass.json" 2>/dev/null
  # The benchmark reports in milliseconds.
  pass_ms="$(jq -r '.benchmarks[] | select(.aggregate_name == "median") | .real_time' "$work/pass.json")"
  pass_cpu_ms="$(jq -r '.benchmarks[] | select(.aggregate_name == "median") | .cpu_time' "$work/pass.json")"
  hyperfine --warmup 3 --runs 30 -N --export-json "$work/times.json" \
    "jq . $work/mcp.json" "$bench --once $work/mcp.json" >/dev/null 2>&1
  jq_ms="$(jq -r '.results[0].median' "$work/times.json" | ms .)"
  process_ms="$(jq -r '.results[1].median' "$work/times.json" | ms .)"
  pass_ratio="$(jq -rn "$pass_ms / $jq_ms * 1000 | round / 1000")"
  process_ratio="$(jq -rn "$process_ms / $jq_ms * 100 | round / 100")"
  pass_ratios+=("$pass_ratio")
  process_ratios+=("$process_ratio")
  printf '%-6s %10.2f %12.2f %8.2f %9.3f %15.2f %12.2f\n' "$round" "$pass_ms" "$pass_cpu_ms" "$jq_ms" \
    "$pass_ratio" "$process_ms" "$process_ratio"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "the pass beside jq, median of the rounds: $(median "${pass_ratios[@]}")x (target <= 1x)"
echo "the new process beside jq, median of the rounds: $(median "${process_ratios[@]}")x"
