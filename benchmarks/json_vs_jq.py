#!/usr/bin/env python3
"""Parse + compact write of one 100 MB JSON document (an array of message-like
records with escapes and non-ASCII text): our JSON core beside `jq -c .` and
python3's json.load + json.dump, and beside `cat` reading the same file from
the page cache. Each side runs ROUNDS times taking turns, with its output sent
to /dev/null; a side's figure is its fastest round, its peak the largest
resident size of its rounds (from wait4; it counts the launching Python's
few MB from before the exec, as cat's peak shows).

    benchmarks/json_vs_jq.py [BUILD_DIR] [ROUNDS]     (defaults: build 2)

Targets: ≥ 300 MB/s, peak resident memory ≤ 2.5× the document.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

PYTHON_REWRITE = r"""
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    value = json.load(f)
json.dump(value, sys.stdout, ensure_ascii=False, separators=(",", ":"))
sys.stdout.write("\n")
"""

TARGET_MB_S = 300.0
TARGET_PEAK = 2.5


def timed(command):
    """Seconds and peak resident bytes of one run."""
    with open(os.devnull, "wb") as devnull:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=devnull)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit("%s failed with %d" % (command[0], child.returncode))
    return seconds, usage.ru_maxrss * 1024


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    bench = os.path.join(build, "benchmarks", "json_bench")
    if not os.path.exists(bench):
        print("%s is missing: build first (bash tools/setup.sh)" % bench)
        return 1
    with tempfile.TemporaryDirectory() as work:
        document = os.path.join(work, "document.json")
        subprocess.run([bench, "--write-document", document], check=True)
        size = os.path.getsize(document)
        megabytes = size / 1e6
        runs = [("zelto json", [bench, "--rewrite", document]), ("cat", ["cat", document])]
        if shutil.which("jq"):
            runs.append(("jq -c .", ["jq", "-c", ".", document]))
        runs.append(("python3 json", [sys.executable, "-c", PYTHON_REWRITE, document]))
        print("document: %.1f MB, one JSON text" % megabytes)
        seconds = {name: float("inf") for name, _ in runs}
        peak = {name: 0 for name, _ in runs}
        for _ in range(rounds):
            for name, command in runs:
                took, rss = timed(command)
                seconds[name] = min(seconds[name], took)
                peak[name] = max(peak[name], rss)
        for name, _ in runs:
            print("%-14s %7.3f s %8.1f MB/s  peak %6.1f MB (%.2fx the document)"
                  % (name, seconds[name], megabytes / seconds[name], peak[name] / 1e6, peak[name] / size))
        ours = seconds["zelto json"]
        print("zelto json: %.1f MB/s (target >= %.0f MB/s): %s"
              % (megabytes / ours, TARGET_MB_S, "met" if megabytes / ours >= TARGET_MB_S else "NOT met"))
        ratio = peak["zelto json"] / size
        print("zelto json peak: %.2fx the document (target <= %.1fx): %s"
              % (ratio, TARGET_PEAK, "met" if ratio <= TARGET_PEAK else "NOT met"))
        for name in seconds:
            if name != "zelto json":
                print("zelto json takes %.2fx the time of %s" % (ours / seconds[name], name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
