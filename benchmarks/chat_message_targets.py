#!/usr/bin/env python3
"""Runs chat_message_bench once and checks its targets:

  - each record case (write + read back) takes at most 1.5x the time of the
    JSON core's plain parse + compact write of the same bytes;
  - a 200 KB reply costs at most 1.2x per byte of a 10 KB one.

    benchmarks/chat_message_targets.py [BENCH]   (default: build/benchmarks/chat_message_bench)
"""

import json
import subprocess
import sys


def main(bench):
    output = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=5"],
                            stdout=subprocess.PIPE, check=True).stdout
    runs = {}
    for run in json.loads(output)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            runs[run["run_name"]] = run
    ok = True

    def per_byte(name):
        return 1.0 / runs[name]["bytes_per_second"]

    for case in ["Reply%s/1024", "Reply%s/10240", "Reply%s/204800", "Corpus%s"]:
        records, plain = "BM_" + case % "Records", "BM_" + case % "PlainJson"
        ratio = per_byte(records) / per_byte(plain)
        verdict = "ok" if ratio <= 1.5 else "OVER"
        ok &= ratio <= 1.5
        print("%-26s %6.0f MB/s  plain %6.0f MB/s  ratio %.2f (<= 1.5) %s" % (
            case % "", runs[records]["bytes_per_second"] / 1e6, runs[plain]["bytes_per_second"] / 1e6, ratio,
            verdict))
    growth = per_byte("BM_ReplyRecords/204800") / per_byte("BM_ReplyRecords/10240")
    ok &= growth <= 1.2
    print("per byte, 200 KB over 10 KB: %.2f (<= 1.2) %s" % (growth, "ok" if growth <= 1.2 else "OVER"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/benchmarks/chat_message_bench"))
