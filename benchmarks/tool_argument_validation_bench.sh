#!/usr/bin/env bash
# Runs the tool-argument validation benchmark beside its peer, in one run:
# ours (validate_tool_arguments, compile per call) and python3-jsonschema's
# Draft7Validator (built per call), on the same ~30 KB schema and arguments.
#   benchmarks/tool_argument_validation_bench.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
fixture="$(mktemp -d)"
trap 'rm -rf "$fixture"' EXIT
/usr/bin/python3 benchmarks/tool_argument_validation/make_fixture.py "$fixture"
ZELTO_TOOL_ARGUMENTS_FIXTURE="$fixture" "$build/benchmarks/tool_argument_validation_bench" \
  --benchmark_format=json --benchmark_out="$fixture/ours.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 benchmarks/tool_argument_validation/peer.py "$fixture" >"$fixture/peer.jsonl"
/usr/bin/python3 - "$fixture" <<'PY'
import json, sys
from pathlib import Path
folder = Path(sys.argv[1])
ours = {b["name"].rsplit("_", 1)[1].lower(): b["real_time"] for b in json.loads((folder / "ours.json").read_text())["benchmarks"]}
size = (folder / "schema.json").stat().st_size
print(f"schema: {size} bytes; times are one call, compile included")
print(f"{'case':8} {'zelto us':>10} {'jsonschema us':>14} {'speed-up':>9}")
for line in (folder / "peer.jsonl").read_text().splitlines():
    peer = json.loads(line)
    mine = ours[peer["case"]]
    print(f"{peer['case']:8} {mine:10.1f} {peer['us_per_call']:14.1f} {peer['us_per_call'] / mine:8.1f}x")
PY
