#!/usr/bin/env python3
"""Grep's time and peak memory beside ripgrep's, over /usr/share and over one
generated file of 1 GiB (a rare token near its end, a common word with a
match limit, and wide context around a few matches).

  grep_memory.py OURS_PROGRAM SCRATCH_FOLDER

OURS_PROGRAM is search_tools_bench. The peer is rg -j1 -n (line numbers, as
ours give).
"""
import os
import sys

from compare import RARE, ours, row

GIB = 1 << 30


def write_big_file(path):
    """1 GiB of short lines, the rare token once near the end."""
    line = b"the quick brown fox jumps over the lazy dog 0123456789 return value\n"
    block = line * (1 << 14)
    with open(path, "wb") as out:
        written = 0
        while written + len(block) <= GIB - (1 << 20):
            out.write(block)
            written += len(block)
        out.write(b"here is " + RARE.encode() + b" once\n")
        while written + len(block) <= GIB:
            out.write(block)
            written += len(block)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    print(f"{'search':34} {'wall s':>7} {'peer':>7} {'ratio':>8} {'cpu s':>7} {'peer':>7} {'ratio':>8} "
          f"{'MB':>7} {'peer':>7}")
    if os.path.isdir("/usr/share"):
        row("rare token over /usr/share",
            ours(program, "grep", {"pattern": RARE, "path": "/usr/share", "limit": 1000}),
            f"rg -j1 -n --hidden {RARE} /usr/share")
        row("regex over /usr/share",
            ours(program, "grep", {"pattern": "zq[x]j_rare", "ignoreCase": True, "path": "/usr/share", "limit": 1000}),
            "rg -j1 -n --hidden -i 'zq[x]j_rare' /usr/share")
    big = os.path.join(scratch, "big.txt")
    write_big_file(big)
    row("rare token, one 1 GiB file",
        ours(program, "grep", {"pattern": RARE, "path": big}),
        f"rg -j1 -n {RARE} {big}")
    row("regex, one 1 GiB file",
        ours(program, "grep", {"pattern": "zq[x]j_rare", "ignoreCase": True, "path": big}),
        f"rg -j1 -n -i 'zq[x]j_rare' {big}")
    row("context 1000 around it, 1 GiB",
        ours(program, "grep", {"pattern": RARE, "path": big, "context": 1000}),
        f"rg -j1 -n -C 1000 {RARE} {big}")
    row("common word, stops at 100, 1 GiB",
        ours(program, "grep", {"pattern": "return", "path": big}),
        f"rg -j1 -n -m 100 return {big}")


if __name__ == "__main__":
    main()
