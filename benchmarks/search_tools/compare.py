#!/usr/bin/env python3
"""Runs each search beside its peer and prints wall time and memory.

  compare.py OURS_PROGRAM TREE

OURS_PROGRAM is search_tools_bench (one tool call per run). Every command
runs once to warm the page cache; then the best wall time of three runs is
kept, with the largest resident set size of any run (the command and every
process it started).
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time

RARE = "ZQXJ_RARE_TOKEN"
RUNS = 5


def measure(command):
    """Best wall time and best processor time (user + system) in seconds, and
    the largest resident set in MB (GNU time's %M: the command's own, or for
    a pipeline the largest of its processes). Processor time says more than
    wall time on a machine busy with other work."""
    if isinstance(command, str):
        command = ["/bin/sh", "-c", command]
    wall, cpu, peak = None, None, 0
    with tempfile.NamedTemporaryFile() as report:
        for attempt in range(RUNS + 1):
            start = time.perf_counter()
            subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report.name] + command,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            if attempt == 0:
                continue  # warms the page cache
            user, system, rss = open(report.name).read().split()[-3:]
            wall = elapsed if wall is None else min(wall, elapsed)
            cpu = float(user) + float(system) if cpu is None else min(cpu, float(user) + float(system))
            peak = max(peak, int(rss))
    return wall, cpu, peak / 1024


def ours(program, tool, arguments):
    return [program, tool, json.dumps(arguments)]


def ratio(a, b):
    return f"{a / b:7.2f}x" if b > 0 else "      -"


# The targets, on the wall time's ratio (and for ls the memory's too): grep
# no slower than rg, ls at most 1.2x ls -f with at most twice its memory.
GREP_TARGET = 1.0
LS_TARGET, LS_MEMORY_TARGET = 1.2, 2.0


def verdict(name, wall_ratio, memory_ratio):
    if name.startswith("grep"):
        return "ok" if wall_ratio <= GREP_TARGET else f"over {GREP_TARGET}"
    if name.startswith("ls"):
        if wall_ratio > LS_TARGET:
            return f"over {LS_TARGET}"
        return "ok" if memory_ratio <= LS_MEMORY_TARGET else f"memory over {LS_MEMORY_TARGET}x"
    return ""


def row(name, mine, peer):
    (mine_s, mine_cpu, mine_mb), (peer_s, peer_cpu, peer_mb) = measure(mine), measure(peer)
    mark = verdict(name, mine_s / peer_s if peer_s > 0 else float("inf"), mine_mb / peer_mb if peer_mb > 0 else 0)
    print(f"{name:34} {mine_s:7.3f} {peer_s:7.3f} {ratio(mine_s, peer_s)} {mine_cpu:7.2f} {peer_cpu:7.2f} "
          f"{ratio(mine_cpu, peer_cpu)} {mine_mb:7.1f} {peer_mb:7.1f} {mark}", flush=True)


def main():
    program, tree = sys.argv[1], sys.argv[2]
    q = shlex.quote
    # Listing an empty folder shows each program's memory at start, which
    # the ls row's figures include: what a listing adds is the difference.
    empty = os.path.join(tree, "empty folder")
    os.makedirs(empty, exist_ok=True)
    print(f"targets: grep <= {GREP_TARGET}x, ls <= {LS_TARGET}x with <= {LS_MEMORY_TARGET}x memory (wall time)")
    print(f"{'search':34} {'wall s':>7} {'peer':>7} {'ratio':>8} {'cpu s':>7} {'peer':>7} {'ratio':>8} "
          f"{'MB':>7} {'peer':>7}")
    rows = [
        ("grep rare token (whole tree)",
         ours(program, "grep", {"pattern": RARE, "path": tree, "limit": 1000}),
         f"rg -j1 --hidden -g '!.git' {RARE} {q(tree)}"),
        ("grep common word (stops at 100)",
         ours(program, "grep", {"pattern": "return", "path": tree}),
         f"rg -j1 --hidden -g '!.git' return {q(tree)} | head -n 100"),
        ("grep regex, ignore case (whole)",
         ours(program, "grep", {"pattern": "zq[x]j_rare", "ignoreCase": True, "path": tree, "limit": 1000}),
         f"rg -j1 --hidden -g '!.git' -i 'zq[x]j_rare' {q(tree)}"),
        ("find *.py (whole tree)",
         ours(program, "find", {"pattern": "*.py", "path": tree, "limit": 10_000_000}),
         f"fdfind -j1 --hidden --exclude .git --glob '*.py' {q(tree)}"),
        ("find *.py (stops at 1000)",
         ours(program, "find", {"pattern": "*.py", "path": tree}),
         f"fdfind -j1 --hidden --exclude .git --max-results 1000 --glob '*.py' {q(tree)}"),
        ("ls 100,000 entries",
         ours(program, "ls", {"path": os.path.join(tree, "wide")}),
         f"ls -f {q(os.path.join(tree, 'wide'))}"),
        ("ls an empty folder (start floor)",
         ours(program, "ls", {"path": empty}),
         f"ls -f {q(empty)}"),
    ]
    for folder, suffix in (("/usr/include", "*.h"), ("/usr/share", "*.txt")):
        if os.path.isdir(folder):
            rows.append((f"grep rare token {folder}",
                         ours(program, "grep", {"pattern": RARE, "path": folder, "limit": 1000}),
                         f"rg -j1 --hidden {RARE} {folder}"))
            rows.append((f"find {suffix} {folder}",
                         ours(program, "find", {"pattern": suffix, "path": folder, "limit": 10_000_000}),
                         f"fdfind -j1 --hidden --glob '{suffix}' {folder}"))
    for name, mine, peer in rows:
        row(name, mine, peer)


if __name__ == "__main__":
    main()
