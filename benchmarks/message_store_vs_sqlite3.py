#!/usr/bin/env python3
"""The message store beside the sqlite3 shell on the same database files.

  benchmarks/message_store_vs_sqlite3.py [build folder, default build] [sizes, default 100000 1000000]

Databases of 100 000 and 1 000 000 messages in 200 chats are written once by
our writers (message_store_bench make) into {build}/message_store_data and
kept for later runs; the 1M one is skipped, with a message, when less than
4 GB of disk is free. For each, our side runs under Google Benchmark and the
shell runs the same statements (message_store_bench sql writes them) with
the same connection settings: 10 000 inserts each in its own BEGIN
IMMEDIATE transaction with its two SELECTs, 1000 pages of 60 before random
anchors, and the search for a common and a rare word (a full scan) with
instr(lower(message_json), word) in creation order, LIMIT 20. Prints each
time, the ratio ours / shell (target <= 1.2) and the writer's worst stall
during the rare-word scan.
"""
import json
import os
import shutil
import subprocess
import sys
import time

SIZES = [100_000, 1_000_000]
SETTINGS = "PRAGMA synchronous = NORMAL;\nPRAGMA busy_timeout = 5000;\n"


def shell_seconds(database, script, runs=3):
    """The best of `runs` wall times of the shell reading `script`, its start excluded."""
    def once(text):
        start = time.perf_counter()
        subprocess.run(["sqlite3", database], input=text.encode(), stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start
    start_up = min(once(SETTINGS) for _ in range(3))
    return max(min(once(SETTINGS + script) for _ in range(runs)) - start_up, 0.0)


def ours(bench, database):
    out = subprocess.run([bench, "--benchmark_format=json"], env={**os.environ, "ZELTO_BENCH_DB": database},
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]}


def seconds(benchmark):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[benchmark["time_unit"]]
    return benchmark["real_time"] * scale


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bench = os.path.join(build, "benchmarks", "message_store_bench")
    data = os.path.join(build, "message_store_data")
    os.makedirs(data, exist_ok=True)
    for size in [int(arg) for arg in sys.argv[2:]] or SIZES:
        free = shutil.disk_usage(data).free
        if size >= 1_000_000 and free < 4 * 1024**3:
            print(f"{size} messages: skipped, only {free / 1024**3:.1f} GB of disk free (4 GB needed)")
            continue
        database = os.path.join(data, f"messages-{size}.sqlite3")
        print(f"{size} messages: writing the database with our writers (once) ...", flush=True)
        subprocess.run([bench, "make", database, str(size)], check=True)
        statements = os.path.join(data, f"sql-{size}")
        subprocess.run([bench, "sql", database, statements], check=True)
        read = lambda name: open(os.path.join(statements, name)).read()

        our = ours(bench, database)
        copy = database + ".shell-copy"
        shutil.copyfile(database, copy)
        insert_shell = shell_seconds(copy, read("insert.sql"), runs=1)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(copy + suffix):
                os.remove(copy + suffix)
        rows = [
            ("insert 10 000", seconds(our["BM_Insert10000"]), insert_shell),
            ("page of 60", seconds(our["BM_PageBefore"]), shell_seconds(database, read("paging.sql")) / 1000),
            ("search, common word", seconds(our["BM_SearchCommonWord"]),
             shell_seconds(database, read("search_common.sql") * 200) / 200),
            ("search, rare word", seconds(our["BM_SearchRareWord"]),
             shell_seconds(database, read("search_rare.sql") * 3) / 3),
        ]
        print(f"{'':22}{'ours':>12}{'sqlite3':>12}{'ratio':>8}")
        for name, mine, theirs in rows:
            ratio = mine / theirs if theirs > 0 else float("inf")
            mark = "ok" if ratio <= 1.2 else "over 1.2"
            print(f"{name:22}{mine * 1000:>10.3f}ms{theirs * 1000:>10.3f}ms{ratio:>8.2f}  {mark}")
        stall = our["BM_WriterStallDuringRareSearch"]
        print(f"writer's worst upsert during the rare-word scan: {stall['writer_worst_stall_ms']:.1f} ms "
              f"(without a scan: {stall['writer_worst_without_scan_ms']:.1f} ms)\n", flush=True)


if __name__ == "__main__":
    main()
