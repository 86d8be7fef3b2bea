#!/usr/bin/env python3
"""Runs sse_reader_bench in five rounds and checks its two targets:

  - linear: for each chunk size, 128 MiB takes at most 2.3 times as long as 64 MiB,
    the median of the rounds' ratios; in each round the two sizes run one right
    after the other, so that they share the machine's state of that moment (in
    this virtual machine the same pass takes from 43 to 75 ms from one minute to
    the next, so the fastest of each size, taken apart, could come from
    different minutes);
  - speed: at 64-byte and 16 KiB chunks the reader parses at least 500 MB/s, in the
    fastest 128 MiB pass (other work on the machine only ever adds time).

    benchmarks/sse_reader_targets.py [BENCH]   (default: build/benchmarks/sse_reader_bench)
"""

import json
import statistics
import subprocess
import sys

RUNS = 5
MIB = 1024 * 1024


def round_of(bench, chunk):
    """CPU milliseconds of the 64 and the 128 MiB pass, run back to back. Each
    size runs twice and the second pass counts: a process's first pass faults
    in the reader's buffers, which the passes after it find kept."""
    output = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=2",
                             "--benchmark_filter=BM_SseReader/mib:(64|128)/chunk:%d/" % chunk],
                            stdout=subprocess.PIPE, check=True).stdout
    times = {}
    for run in json.loads(output)["benchmarks"]:
        if run.get("run_type") == "iteration":
            times[run["run_name"].split("/")[1]] = run["cpu_time"]  # the later pass stays
    return times["mib:64"], times["mib:128"]


def main(bench):
    ok = True
    for chunk in (1, 64, 16384):
        rounds = [round_of(bench, chunk) for _ in range(RUNS)]
        ratio = statistics.median(large / small for small, large in rounds)
        fastest = min(large for _, large in rounds)
        ok &= ratio <= 2.3
        line = "chunk %5d: 64 MiB %8.1f ms, 128 MiB %8.1f ms (medians of %d rounds), ratio %.2f (<= 2.3) %s" % (
            chunk, statistics.median(small for small, _ in rounds), statistics.median(large for _, large in rounds),
            RUNS, ratio, "ok" if ratio <= 2.3 else "OVER")
        if chunk != 1:
            speed = 128 * MIB / (fastest / 1000) / 1e6
            ok &= speed >= 500
            line += "; %.0f MB/s (>= 500) %s" % (speed, "ok" if speed >= 500 else "UNDER")
        print(line)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/benchmarks/sse_reader_bench"))
