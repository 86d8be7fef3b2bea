#!/usr/bin/env python3
"""Parse + compact write of one ~50 MB JSON-lines corpus of message-like
records: our JSON core beside `jq -c .` and python3's json.loads + json.dumps,
each run once on the same file with its output sent to /dev/null.

    benchmarks/json_vs_jq.py [BUILD_DIR]     (default: build)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

PYTHON_REWRITE = r"""
import json, sys
out = sys.stdout
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        out.write(json.dumps(json.loads(line), ensure_ascii=False, separators=(",", ":")))
        out.write("\n")
"""


def timed(command):
    start = time.perf_counter()
    with open(os.devnull, "wb") as devnull:
        subprocess.run(command, stdout=devnull, check=True)
    return time.perf_counter() - start


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bench = os.path.join(build, "benchmarks", "json_bench")
    if not os.path.exists(bench):
        print("%s is missing: build first (bash tools/setup.sh)" % bench)
        return 1
    with tempfile.TemporaryDirectory() as work:
        corpus = os.path.join(work, "corpus.jsonl")
        subprocess.run([bench, "--write-corpus", corpus], check=True)
        megabytes = os.path.getsize(corpus) / 1e6
        runs = [("zelto json", [bench, "--rewrite", corpus])]
        if shutil.which("jq"):
            runs.append(("jq -c .", ["jq", "-c", ".", corpus]))
        runs.append(("python3 json", [sys.executable, "-c", PYTHON_REWRITE, corpus]))
        print("corpus: %.1f MB, %d lines" % (megabytes, sum(1 for _ in open(corpus, "rb"))))
        seconds = {}
        for name, command in runs:
            seconds[name] = timed(command)
            print("%-14s %7.3f s %8.1f MB/s" % (name, seconds[name], megabytes / seconds[name]))
        for name in seconds:
            if name != "zelto json":
                print("zelto json is %.1fx the throughput of %s" % (seconds[name] / seconds["zelto json"], name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
