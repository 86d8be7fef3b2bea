#!/usr/bin/env bash
# `yes | head -c 1G` through the bash tool beside the same pipeline run by
# bash into a file of the same temporary folder, alternated three times in
# one run: median wall times, their ratio (target <= 1.5) and the tool's
# peak memory above the idle process (target <= 16 MiB). Then the round
# trip of `true` beside bash -c true started directly (target <= 2x).
#   benchmarks/bash_tool_vs_shell.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="${build}/benchmarks/bash_tool_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

median() { sort -n | sed -n 2p; }
tool_runs=() shell_runs=() rises=()
for _ in 1 2 3; do
  ours=$("$bench" --run 'yes | head -c 1G')
  rm -f "$work"/zelto-bash-*.log
  tool_runs+=("$(echo "$ours" | jq .wall_seconds)")
  rises+=("$(echo "$ours" | jq '(.peak_kib - .idle_peak_kib) / 1024 | floor')")
  start=$(date +%s%N)
  bash -c 'yes | head -c 1G' | cat > "$work/file"
  shell_runs+=("$(awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.3f", ns / 1e9 }')")
  rm -f "$work/file"
done
tool_s=$(printf '%s\n' "${tool_runs[@]}" | median)
shell_s=$(printf '%s\n' "${shell_runs[@]}" | median)
rise=$(printf '%s\n' "${rises[@]}" | sort -n | tail -1)
echo "through the tool: ${tool_s} s (runs: ${tool_runs[*]}), peak at most ${rise} MiB above idle"
echo "bash into a file: ${shell_s} s (runs: ${shell_runs[*]})"
awk -v a="$tool_s" -v b="$shell_s" 'BEGIN { printf "ratio: %.2f\n", a / b }'

"$bench" --benchmark_filter='True' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null | jq -r '
  [.benchmarks[] | select(.aggregate_name == "median")] as $m
  | ($m[] | "\(.run_name): \(.real_time * 1000 | round / 1000) ms"),
    "ratio: \(($m[] | select(.run_name | startswith("BM_BashToolTrue")) | .real_time) /
              ($m[] | select(.run_name | startswith("BM_BashCTrueDirectly")) | .real_time) * 100 | round / 100)"'
