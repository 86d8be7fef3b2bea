#!/usr/bin/env python3
"""Writes the deterministic tree of the search-tools benchmark.

  make_tree.py FOLDER [FILES]

FILES (default 200,000) source-like files in nested folders (10 x 10 x 10 x
leaves), with .gitignore files at several depths that exclude about a tenth
of the tree, one rare token in a handful of files, and a folder of 100,000
empty entries (wide/) for ls. The folder becomes a Git repository.
"""
import os
import random
import subprocess
import sys

WORDS = ("return value index buffer parse write read token line count limit error result string "
         "number folder file path match search walk ignore option entry name size start end").split()
RARE = "ZQXJ_RARE_TOKEN"


def source_text(rng, lines):
    out = []
    for _ in range(lines):
        depth = rng.randint(0, 3)
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 9)))
        out.append("    " * depth + words + (";" if rng.random() < 0.7 else ""))
    return "\n".join(out) + "\n"


def main():
    root = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 200_000
    rng = random.Random(20261215)
    os.makedirs(root, exist_ok=True)
    subprocess.run(["git", "init", "-q", root], check=True)
    with open(os.path.join(root, ".gitignore"), "w") as f:
        f.write("*.log\nbuild/\n/generated/\n")
    per_leaf = max(1, total // 1000)
    written = 0
    extensions = (".py", ".rs", ".ts", ".c", ".h", ".md", ".log", ".txt")
    for a in range(10):
        for b in range(10):
            middle = os.path.join(root, f"pkg{a}", f"mod{b}")
            os.makedirs(middle, exist_ok=True)
            if b % 3 == 0:
                with open(os.path.join(middle, ".gitignore"), "w") as f:
                    f.write("tmp*\n!tmp_keep.txt\n*.bak\n")
            for c in range(10):
                leaf = os.path.join(middle, "build" if c == 9 else f"part{c}")
                os.makedirs(leaf, exist_ok=True)
                if c == 4:
                    with open(os.path.join(leaf, ".gitignore"), "w") as f:
                        f.write("/secret/\ncache_*\n")
                for i in range(per_leaf):
                    if written >= total:
                        break
                    name = f"file{i}{extensions[(a + b + c + i) % len(extensions)]}"
                    if i % 17 == 0:
                        name = f"tmp{i}.txt"
                    text = source_text(rng, rng.randint(5, 60))
                    if rng.random() < 0.00003:
                        text += f"the {RARE} lives here\n"
                    with open(os.path.join(leaf, name), "w") as f:
                        f.write(text)
                    written += 1
    wide = os.path.join(root, "wide")
    os.makedirs(wide, exist_ok=True)
    for i in range(100_000):
        open(os.path.join(wide, f"entry{i:06d}"), "w").close()
    with open(os.path.join(root, ".gitignore"), "a") as f:
        f.write("/wide/\n")


if __name__ == "__main__":
    main()
