#!/usr/bin/env bash
# A 100 MB file that is no image imported as an attachment beside `cp` of
# the same file on the same file system, alternated three times in one run:
# median wall times, their ratio (target <= 1.5) and the import's peak
# memory above the idle process (target < 16 MiB). The import makes its copy
# durable before it renames it into place, so `cp` followed by `sync` of the
# copy is shown as well.
#   benchmarks/attachment_import_vs_cp.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="${build}/benchmarks/attachment_import_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

head -c 104857600 /dev/urandom > "$work/source.bin"
seconds_since() { awk -v ns=$(( $(date +%s%N) - $1 )) 'BEGIN { printf "%.3f", ns / 1e9 }'; }
median() { sort -n | sed -n 2p; }
import_runs=() cp_runs=() cp_sync_runs=() rises=()
for _ in 1 2 3; do
  ours=$("$bench" "$work/source.bin" "$work/home")
  rm -rf "$work/home"
  import_runs+=("$(echo "$ours" | jq .wall_seconds)")
  rises+=("$(echo "$ours" | jq '(.peak_kib - .idle_peak_kib) / 1024 | floor')")
  start=$(date +%s%N)
  cp "$work/source.bin" "$work/copy.bin"
  cp_runs+=("$(seconds_since "$start")")
  rm -f "$work/copy.bin"
  start=$(date +%s%N)
  cp "$work/source.bin" "$work/copy.bin" && sync "$work/copy.bin"
  cp_sync_runs+=("$(seconds_since "$start")")
  rm -f "$work/copy.bin"
done
import_s=$(printf '%s\n' "${import_runs[@]}" | median)
cp_s=$(printf '%s\n' "${cp_runs[@]}" | median)
cp_sync_s=$(printf '%s\n' "${cp_sync_runs[@]}" | median)
rise=$(printf '%s\n' "${rises[@]}" | sort -n | tail -1)
echo "import: ${import_s} s (runs: ${import_runs[*]}), peak at most ${rise} MiB above idle"
echo "cp: ${cp_s} s (runs: ${cp_runs[*]})"
echo "cp and sync: ${cp_sync_s} s (runs: ${cp_sync_runs[*]})"
awk -v a="$import_s" -v b="$cp_s" -v c="$cp_sync_s" 'BEGIN { printf "ratio to cp: %.2f, to cp and sync: %.2f\n", a / b, a / c }'
