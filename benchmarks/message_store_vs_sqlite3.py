#!/usr/bin/env python3
"""The message store beside the sqlite3 shell on the same database files.

  benchmarks/message_store_vs_sqlite3.py [build folder, default build] [sizes, default 100000 1000000]
  ROUNDS=5 PAGE_ROUNDS=9 benchmarks/message_store_vs_sqlite3.py ...

Databases of 100 000 and 1 000 000 messages in 200 chats are written by our
writers (message_store_bench make) into a temporary folder (under TMPDIR),
removed at the end; STORE_DATA=FOLDER writes them there instead and keeps
them for later runs. The 1M one is skipped, with a message, when less than 4
GB of disk is free. For each, our side runs under Google Benchmark and the
shell runs the same statements (message_store_bench sql writes them) with
the store's own connection settings (settings.sql, its 32 MiB page cache
among them): 10 000 inserts each in its own BEGIN IMMEDIATE transaction with
its one SELECT (the row and its removal's stamp), a page of 60 before each of
1000 random anchors, and the search for a common and a rare word (a full
scan) with instr(lower(message_json), word) in creation order, LIMIT 20. The
inserts and searches take turns, ROUNDS times per size (default 3).

The pages, a fraction of a millisecond each, are timed in a phase of their
own after those rounds, so that no side's pages follow a copy of the
database, its inserts or a writer's checkpoints that the other's do not:
PAGE_ROUNDS pairs (default 7), our pages and the shell's back to back in
each, the shell first in every other pair, so that a change of load on the
shared machine falls on both sides of a pair alike. Each side reads each
anchor's page once on a connection opened afresh in a process of its own
(its page cache empty; neither the start nor the opening is timed), then
each again on the same connection, and the mean of each pass is taken (the
shell notes the time between its passes itself). The shell's pages with its
own settings (a 2 MiB page cache) are timed once per pair, after both, and
printed on a line of their own.

Prints the median of each side with its spread (lowest to highest), the
ratio of the medians (target <= 1.2, a page <= 1.1) and, for the pages, the
median and spread of the pairs' own ratios; the same pages' statements with
their rows read but not decoded (target <= 1.0 of the shell's page, which
decodes nothing), the rows a page really held on each side and the writer's
worst stall during the rare-word scan.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = [100_000, 1_000_000]
# A page's statements, its rows read but not decoded, against the shell's
# page; the page with its messages decoded, which the shell does not do.
PAGE_ROWS_TARGET = 1.0
PAGE_TARGET = 1.1
# The shell's own settings, beside which it is also timed on the pages: only
# what our statements need besides the store's (which settings.sql holds).
SHELL_DEFAULTS = "PRAGMA busy_timeout = 5000;\n"


def run_shell(database, text, capture=False):
    out = subprocess.run(["sqlite3", database], input=text.encode(),
                         stdout=subprocess.PIPE if capture else subprocess.DEVNULL, check=True)
    return out.stdout


def shell_seconds(database, script, settings):
    """One wall time of the shell reading `script`, its start (the best of three) excluded."""
    def once(text):
        start = time.perf_counter()
        run_shell(database, text)
        return time.perf_counter() - start
    start_up = min(once(settings) for _ in range(3))
    return max(once(settings + script) - start_up, 0.0)


def ours(bench, database, only):
    out = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_filter={only}"],
                         env={**os.environ, "ZELTO_BENCH_DB": database},
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]}


def seconds(benchmark):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[benchmark["time_unit"]]
    return benchmark["real_time"] * scale


def shell_page_seconds(database, paging, pages, folder, settings):
    """The shell's mean page in its first pass over the anchors and in its second, in one process."""
    marks_folder = tempfile.mkdtemp(prefix="page-marks-", dir=folder)
    marks = [os.path.join(marks_folder, f"mark-{n}") for n in range(3)]
    text = settings
    for n, mark in enumerate(marks):
        # 'now' to the millisecond, at most 1 ms off over passes of some 300 ms or more.
        text += (f".output {mark}\nSELECT printf('%.3f', (julianday('now') - 2440587.5) * 86400000.0);\n"
                 ".output /dev/null\n")
        if n < len(marks) - 1:
            text += paging
    try:
        run_shell(database, text)
        times = []
        for mark in marks:
            with open(mark) as file:
                times.append(float(file.read()) / 1000)
    finally:
        shutil.rmtree(marks_folder, ignore_errors=True)
    return (times[1] - times[0]) / pages, (times[2] - times[1]) / pages


def shell_insert_seconds(database, script, settings):
    copy = database + ".shell-copy"
    shutil.copyfile(database, copy)
    try:
        return shell_seconds(copy, script, settings)
    finally:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(copy + suffix):
                os.remove(copy + suffix)


def shell_rows_per_page(database, script):
    """The message rows the shell's page reads return, on average (each page also reads its anchor)."""
    pages = script.count("BEGIN;")
    lines = run_shell(database, script, capture=True).count(b"\n")
    return (lines - pages) / pages if pages else 0.0


def spread(values):
    return f"{min(values) * 1000:.3f}-{max(values) * 1000:.3f}"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(os.environ.get("ROUNDS", "3"))
    page_rounds = int(os.environ.get("PAGE_ROUNDS", "7"))
    bench = os.path.join(build, "benchmarks", "message_store_bench")
    kept = os.environ.get("STORE_DATA")
    data = kept or tempfile.mkdtemp(prefix="zelto-store-bench-")
    os.makedirs(data, exist_ok=True)
    try:
        run_sizes(bench, data, rounds, page_rounds)
    finally:
        if not kept:
            shutil.rmtree(data, ignore_errors=True)


def run_sizes(bench, data, rounds, page_rounds):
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
        paging = read("paging.sql")
        settings = read("settings.sql")
        pages = paging.count("BEGIN;")

        names = ["insert 10 000", "page of 60, first", "page of 60, again", "search, common word",
                 "search, rare word"]
        mine = {name: [] for name in names}
        theirs = {name: [] for name in names}
        stalls, stalls_alone, our_rows, own_cache, undecoded = [], [], [], [], []
        for _ in range(rounds):
            our = ours(bench, database, "-BM_Page|BM_Decode")
            mine["insert 10 000"].append(seconds(our["BM_Insert10000"]))
            mine["search, common word"].append(seconds(our["BM_SearchCommonWord"]))
            mine["search, rare word"].append(seconds(our["BM_SearchRareWord"]))
            stalls.append(our["BM_WriterStallDuringRareSearch"]["writer_worst_stall_ms"])
            stalls_alone.append(our["BM_WriterStallDuringRareSearch"]["writer_worst_without_scan_ms"])
            theirs["insert 10 000"].append(shell_insert_seconds(database, read("insert.sql"), settings))
            theirs["search, common word"].append(shell_seconds(database, read("search_common.sql") * 200, settings) / 200)
            theirs["search, rare word"].append(shell_seconds(database, read("search_rare.sql") * 3, settings) / 3)

        pair_ratios = {"page of 60, first": [], "page of 60, again": []}
        for pair in range(page_rounds):
            def our_pages():
                # The pages in a process of their own, as the shell's are:
                # memory that earlier work in the process freed would spare
                # them the filling of their page cache.
                our = ours(bench, database, "^BM_Page")
                mine["page of 60, first"].append(seconds(our["BM_PageBefore"]))
                mine["page of 60, again"].append(seconds(our["BM_PageBeforeAgain"]))
                our_rows.append(our["BM_PageBefore"].get("rows_per_page", 0.0))
                undecoded.append(seconds(our["BM_PageRowsAgain"]))

            def shell_pages():
                first, again = shell_page_seconds(database, paging, pages, data, settings)
                theirs["page of 60, first"].append(first)
                theirs["page of 60, again"].append(again)

            for side in (our_pages, shell_pages) if pair % 2 == 0 else (shell_pages, our_pages):
                side()
            for name in pair_ratios:
                pair_ratios[name].append(mine[name][-1] / theirs[name][-1] if theirs[name][-1] > 0 else float("inf"))
            own_cache.append(shell_page_seconds(database, paging, pages, data, SHELL_DEFAULTS))

        print(f"{rounds} rounds, the pages {page_rounds} pairs, the sides taking turns; medians, spread lowest-highest in ms")
        print(f"{'':22}{'ours':>11}{'spread':>20}{'sqlite3':>11}{'spread':>20}{'ratio':>8}")
        for name in names:
            a, b = statistics.median(mine[name]), statistics.median(theirs[name])
            ratio = a / b if b > 0 else float("inf")
            target = PAGE_TARGET if name.startswith("page") else 1.2
            mark = "ok" if ratio <= target else f"over {target}"
            pairs = ""
            if name in pair_ratios:
                values = pair_ratios[name]
                pairs = f"; pairs {statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"
            print(f"{name:22}{a * 1000:>9.3f}ms{spread(mine[name]):>20}{b * 1000:>9.3f}ms{spread(theirs[name]):>20}"
                  f"{ratio:>8.2f}  {mark}{pairs}")
        # What the pages cost besides decoding their messages, which the
        # shell does not do: the same statements with the rows' texts read.
        bare, again = statistics.median(undecoded), statistics.median(mine["page of 60, again"])
        shell_again = statistics.median(theirs["page of 60, again"])
        mark = "ok" if bare / shell_again <= PAGE_ROWS_TARGET else f"over {PAGE_ROWS_TARGET}"
        print(f"page of 60, again, rows read but not decoded: {bare * 1000:.3f}ms ({spread(undecoded)}), "
              f"{bare / shell_again:.2f} of the shell's page  {mark}; decoding the page's messages "
              f"{(again - bare) * 1000:.3f}ms, {(again - bare) / again * 100:.0f}% of our page")
        firsts, agains = [first for first, _ in own_cache], [again for _, again in own_cache]
        print(f"the shell's pages with its own settings (a 2 MiB page cache): first "
              f"{statistics.median(firsts) * 1000:.3f}ms ({spread(firsts)}), again "
              f"{statistics.median(agains) * 1000:.3f}ms ({spread(agains)})")
        print(f"rows per page: ours {statistics.median(our_rows):.1f}, "
              f"sqlite3 {shell_rows_per_page(database, paging):.1f} (it reads one more to tell whether more lie beyond)")
        print(f"writer's worst upsert during the rare-word scan: median {statistics.median(stalls):.1f} ms "
              f"(spread {min(stalls):.1f}-{max(stalls):.1f}); without a scan: median "
              f"{statistics.median(stalls_alone):.1f} ms (spread {min(stalls_alone):.1f}-{max(stalls_alone):.1f})\n",
              flush=True)


if __name__ == "__main__":
    main()
