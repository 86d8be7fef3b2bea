#!/usr/bin/env bash
# 200 closed loopback ports (instances 00 to 99 on 127.0.0.1 and 127.0.0.2)
# probed by one reachability refresh, beside a sequential `nc -z -w 3` loop
# over the same ports (netcat-openbsd), in one run: wall times and their
# ratio (target <= 1).
#   benchmarks/sap_probe_vs_nc.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
command -v nc > /dev/null || { echo "nc (netcat-openbsd) is not installed" >&2; exit 1; }
seconds_since() { awk -v ns=$(( $(date +%s%N) - $1 )) 'BEGIN { printf "%.4f", ns / 1e9 }'; }

ours=$("$build/benchmarks/sap_probe_bench")
start=$(date +%s%N)
open=0
for address in 127.0.0.1 127.0.0.2; do
  for port in $(seq 3300 3399); do
    if nc -z -w 3 "$address" "$port" 2> /dev/null; then open=$((open + 1)); fi
  done
done
nc_s=$(seconds_since "$start")
ours_s=$(echo "$ours" | jq .wall_seconds)
echo "refresh_reachability: ${ours_s} s ($ours)"
echo "nc -z loop: ${nc_s} s ($open of 200 ports open)"
awk -v a="$ours_s" -v b="$nc_s" 'BEGIN { printf "ratio: %.3f\n", a / b }'
