#!/usr/bin/env python3
"""Runs sse_reader_bench and checks that the reader is linear: for each chunk
size, the 128 MiB run takes at most 2.3 times the 64 MiB run (medians of 3, in
CPU time, so that other work on the machine does not count).

    benchmarks/sse_reader_targets.py [BENCH]   (default: build/benchmarks/sse_reader_bench)
"""

import json
import subprocess
import sys


def main(bench):
    output = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=3"],
                            stdout=subprocess.PIPE, check=True).stdout
    times = {}
    for run in json.loads(output)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            times[run["run_name"]] = run["cpu_time"]
    ok = True
    for chunk in (1, 64, 16384):
        small = times["BM_SseReader/mib:64/chunk:%d/iterations:1" % chunk]
        large = times["BM_SseReader/mib:128/chunk:%d/iterations:1" % chunk]
        ratio = large / small
        ok &= ratio <= 2.3
        print("chunk %5d: 64 MiB %8.1f ms, 128 MiB %8.1f ms, ratio %.2f (<= 2.3) %s" % (
            chunk, small, large, ratio, "ok" if ratio <= 2.3 else "OVER"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/benchmarks/sse_reader_bench"))
