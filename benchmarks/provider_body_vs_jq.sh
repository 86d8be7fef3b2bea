#!/usr/bin/env bash
# The request bodies of a 2,000-message conversation with 20 images of
# 4.7 MB, for each wire (Messages, chat completions, Responses): the body
# builder plus its compact text beside `jq -c -S .` on the same body, and the
# peak memory growth of one build. Targets: at most half of jq's time,
# growth at most 2.5 times the body's size.
#   benchmarks/provider_body_vs_jq.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="${build}/benchmarks/provider_body_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json"
status=0
for wire in messages chat responses; do
  "$bench" --write-sample="${wire},$work/body.json"
  ours_ms=$(jq --arg prefix "BM_BuildAndWriteBody/${wire}/" \
    '.benchmarks[] | select(.aggregate_name == "median" and (.run_name | startswith($prefix))) | .real_time' \
    "$work/ours.json")
  jq_runs=()
  for _ in 1 2 3; do
    start=$(date +%s%N)
    jq -c -S . "$work/body.json" >/dev/null
    jq_runs+=($(( ($(date +%s%N) - start) / 1000 )))
  done
  jq_ms=$(printf '%s\n' "${jq_runs[@]}" | sort -n | sed -n 2p | awk '{ print $1 / 1000 }')
  rss=$("$bench" --peak-rss="${wire}")
  awk -v wire="$wire" -v ours="$ours_ms" -v jq="$jq_ms" -v rss="$rss" 'BEGIN {
    split(rss, parts, " ")
    ratio = ours / jq
    growth = parts[9] + 0
    printf "%s: %s\n", wire, rss
    printf "  build + write: %8.1f ms\n", ours
    printf "  jq -c -S .:    %8.1f ms\n", jq
    printf "  time ratio ours / jq: %.2f (<= 0.5) %s\n", ratio, ratio <= 0.5 ? "ok" : "OVER"
    printf "  memory growth / body: %.2f (<= 2.5) %s\n", growth, growth <= 2.5 ? "ok" : "OVER"
    exit (ratio <= 0.5 && growth <= 2.5) ? 0 : 1
  }' || status=1
done
exit "$status"
