#!/usr/bin/env bash
# parse_tool_arguments on a 10 MiB argument text beside `jq empty` on the
# same file, in one run. Prints each throughput and the ratio ours / jq.
#   benchmarks/tool_arguments_vs_jq.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="${build}/benchmarks/tool_arguments_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bench" --write-sample="$work/arguments.json"
bytes=$(stat -c %s "$work/arguments.json")
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$work/ours.json"
ours_whole_ms=$(jq '.benchmarks[] | select(.name == "BM_ParseToolArgumentsWhole_median") | .real_time' "$work/ours.json")
ours_cut_ms=$(jq '.benchmarks[] | select(.name == "BM_ParseToolArgumentsCutOff_median") | .real_time' "$work/ours.json")

# The median of 9 runs of jq, process start included (a few ms).
jq_runs=()
for _ in $(seq 9); do
  start=$(date +%s%N)
  jq empty "$work/arguments.json"
  jq_runs+=($(( ($(date +%s%N) - start) / 1000 )))
done
jq_ms=$(printf '%s\n' "${jq_runs[@]}" | sort -n | sed -n 5p | awk '{ print $1 / 1000 }')

awk -v bytes="$bytes" -v whole="$ours_whole_ms" -v cut="$ours_cut_ms" -v jq="$jq_ms" 'BEGIN {
  mib = bytes / 1048576
  printf "text: %.1f MiB\n", mib
  printf "parse_tool_arguments, whole text:  %7.1f ms  %6.1f MiB/s\n", whole, mib / whole * 1000
  printf "parse_tool_arguments, cut off:     %7.1f ms  %6.1f MiB/s\n", cut, mib / cut * 1000
  printf "jq empty, whole text:              %7.1f ms  %6.1f MiB/s\n", jq, mib / jq * 1000
  printf "throughput ratio ours / jq (whole): %.2f\n", jq / whole
}'
