#!/usr/bin/env python3
"""Runs sse_reader_bench five times and checks its two targets on the fastest
run of each case (the minimum CPU time: other work on the machine only ever
adds time, so the minimum stops the checks flapping under load). The runs of
all cases are shuffled together, so that the 64 and 128 MiB runs compared
share the same stretch of the machine's load rather than one block of five
each.

  - linear: for each chunk size, 128 MiB takes at most 2.3 times as long as 64 MiB;
  - speed: at 64-byte and 16 KiB chunks the reader parses at least 500 MB/s.

    benchmarks/sse_reader_targets.py [BENCH]   (default: build/benchmarks/sse_reader_bench)
"""

import json
import subprocess
import sys

RUNS = 5
MIB = 1024 * 1024


def main(bench):
    output = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=%d" % RUNS,
                             "--benchmark_enable_random_interleaving=true"],
                            stdout=subprocess.PIPE, check=True).stdout
    fastest = {}
    for run in json.loads(output)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        name = run["run_name"]
        fastest[name] = min(fastest.get(name, float("inf")), run["cpu_time"])
    ok = True
    for chunk in (1, 64, 16384):
        small = fastest["BM_SseReader/mib:64/chunk:%d/iterations:1" % chunk]
        large = fastest["BM_SseReader/mib:128/chunk:%d/iterations:1" % chunk]
        ratio = large / small
        ok &= ratio <= 2.3
        line = "chunk %5d: 64 MiB %8.1f ms, 128 MiB %8.1f ms, ratio %.2f (<= 2.3) %s" % (
            chunk, small, large, ratio, "ok" if ratio <= 2.3 else "OVER")
        if chunk != 1:
            speed = 128 * MIB / (large / 1000) / 1e6
            ok &= speed >= 500
            line += "; %.0f MB/s (>= 500) %s" % (speed, "ok" if speed >= 500 else "UNDER")
        print(line)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/benchmarks/sse_reader_bench"))
