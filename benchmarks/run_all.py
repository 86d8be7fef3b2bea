#!/usr/bin/env python3
"""Runs every row of the performance table with its peer and writes the table.

    benchmarks/run_all.py BUILD_DIR [--docs] [--only ID,ID] [--list]

Started by benchmarks/run_all.sh, which builds first. Each row runs one
benchmark (a program that measures both sides, or a script that runs ours
and the peer's) and keeps the lines of its output that carry the figures.
Beside each row go the date, the load average (1 minute) before and after
it, and the cores: the machine's count, and the cores the row was pinned to.

Environment: PIN_CORES (default 2,3) are the cores of the rows that compare
processor work; KEEP=1 keeps the temporary folder with every row's log.
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCS = os.path.join(ROOT, "docs", "performance.md")
BEGIN = "<!-- run_all.sh table: begin -->"
END = "<!-- run_all.sh table: end -->"
PIN = os.environ.get("PIN_CORES", "2,3")
# Nothing a row starts may fetch from outside or find a relay on its own.
QUIET = {"ZELTO_MODELS_FETCH": "0", "ZELTO_MARKETPLACE_FETCH": "0", "ZELTO_RELAY_URL": "",
         "ZELTO_DEFAULT_RELAY_URL": ""}


def row(id, path, bench, target, command, pick, pin=False, modules=(), programs=(), timeout=900):
    return {"id": id, "path": path, "bench": bench, "target": target, "command": command, "pick": pick,
            "pin": pin, "modules": modules, "programs": programs, "timeout": timeout}


def gbench(name, *arguments):
    return ["{build}/benchmarks/" + name, *arguments]


# Lines of a Google Benchmark table: the name and its counters.
COUNTERS = r"^BM_\S+.*"
# Lines of a side-by-side table: a name, ours, the peer's and the ratio.
SIDE_BY_SIDE = r"\d\s+-?\d+\.\d+\s+-?\d+\.\d+\s*$|^\s*(peak|per call|first burst|render)"

ROWS = [
    row("status", "One-shot start: `zelto status` on a fresh data folder and on one with an identity, beside "
        "`sqlite3 zelto.sqlite3 .tables` on the same folder (mean of 40 runs each, hyperfine -N)",
        "`benchmarks/status_vs_sqlite3.sh`", "≤ 2×", ["bash", "{root}/benchmarks/status_vs_sqlite3.sh", "{build}"],
        r"^(fresh|identity)", pin=True, programs=("hyperfine", "sqlite3")),
    row("hello", "`hello` p99 of 10 clients on serve's default worker count, alone and while an eleventh renames "
        "a chat in a loop, beside the npm `ws` and python websockets echoes; serve's memory after the run and idle",
        "`benchmarks/hello_under_writes.sh`", "renames ≤ 2×, ≤ 1.2× `ws`, ≤ 1× python, memory ≤ 1.5× idle",
        ["bash", "{root}/benchmarks/hello_under_writes.sh", "{build}", "5"],
        r"^(alone|with renames|renames per|p99 ratio|echo peers|serve p99|serve resident)", programs=("node",),
        modules=("websockets",)),
    row("hello_2_cores", "The same `hello` row with serve and its peers pinned to two cores",
        "`CORES=2 CORE_LIST=2,3 benchmarks/hello_under_writes.sh`", "as the row above",
        ["bash", "{root}/benchmarks/hello_under_writes.sh", "{build}", "5"],
        r"^(pinned|alone|with renames|p99 ratio|echo peers|serve p99|serve resident)", pin=True,
        programs=("node", "taskset"), modules=("websockets",)),
    row("load_mix", "The heavy `hello`: its p99 on the bots' Device (serve's default worker count) during the "
        "two-Device load mix (120 s, 100 `chats.send` a second over both Devices, each answered by one of ten bots, "
        "50 readers, the Devices syncing through the fake relay), and both serves' memory 30 s after it",
        "`benchmarks/two_device_load.py`", "every send answered, `hello` p99 ≤ 10 ms, memory ≤ 64 MiB after 30 s idle",
        ["python3", "{root}/benchmarks/two_device_load.py", "{build}", "120", "100"],
        r"^(two-Device|processor use|A |B |hello)", programs=("node",), modules=("websockets",), timeout=600),
    row("load_mix_2_cores", "The same load mix with both serves, the relay and the clients pinned to two cores",
        "`taskset -c 2,3 benchmarks/two_device_load.py`", "as the row above",
        ["python3", "{root}/benchmarks/two_device_load.py", "{build}", "120", "100"],
        r"^(two-Device|processor use|A |B |hello)", pin=True, programs=("node", "taskset"), modules=("websockets",),
        timeout=600),
    row("turn_overhead", "A turn's own time on each side of a local scripted model (send → its first byte, its last "
        "byte → `job.finished`), median of 50 turns, beside a `hello` round trip",
        "`benchmarks/turn_overhead.py`", "≤ 1 ms each way", ["python3", "{root}/benchmarks/turn_overhead.py", "{build}", "50"],
        r"hello|->|overhead", modules=("websockets",)),
    row("concurrent_turns", "Ten turns of 2,000 streamed deltas at once beside one alone",
        "`benchmarks/concurrent_turns.py`", "≤ 1.5×", ["python3", "{root}/benchmarks/concurrent_turns.py", "{build}"],
        r"turn|once|ratio", modules=("websockets",)),
    row("command_card", "`yes | head -c 128M` through the bot's command path (terminal session, watcher, card) beside "
        "a bare reader of the same terminal, 21 rounds taking turns at going first, the median of the rounds' "
        "ratios; the bash tool and `script -q -c` beside them",
        "`build/benchmarks/command_card_bench 'yes | head -c 128M'`",
        "≤ 1.2× the bare terminal reader", gbench("command_card_bench", "yes | head -c 128M"),
        r"^(through|bash tool|bare|card path|processor|script)", pin=True, timeout=1200),
    row("sse", "SSE reader, 64-byte and 16 KiB chunks: 128 MiB beside 64 MiB run back to back, the median of five rounds; the speed of the fastest 128 MiB pass", "`benchmarks/sse_reader_targets.py`",
        "≥ 500 MB/s, 128 MiB ≤ 2.3× 64 MiB", ["python3", "{root}/benchmarks/sse_reader_targets.py",
                                               "{build}/benchmarks/sse_reader_bench"],
        r"MB/s|linear|speed|x ", pin=True),
    row("json", "Parse and compact write of one 100 MB JSON document beside `jq -c .`, python3 and `cat` "
        "reading it; the fastest of two rounds, the peak resident memory",
        "`benchmarks/json_vs_jq.py`", "≥ 300 MB/s, peak ≤ 2.5× the document",
        ["python3", "{root}/benchmarks/json_vs_jq.py", "{build}"],
        r"target|takes", pin=True, programs=("jq",)),
    row("transform", "Message transform of another provider's replies beside a plain copy",
        "`build/benchmarks/message_transform_bench`", "≤ 2×", gbench("message_transform_bench"),
        r"^transform", pin=True),
    row("codemode", "Codemode host-call round trip (10,000 sequential calls) beside `qjs`, each of three runs; "
        "ten scripts holding 180 MB each, called at once, beside `qjs` running one",
        "`build/benchmarks/codemode_engine_bench`", "≤ 1.5×, the ten ≤ 1.25×", gbench("codemode_engine_bench"),
        r"^(start-up|round trip|call storm|ten held)", pin=True),
    row("store", "Store inserts, pages of 60 and searches at 100,000 and 1,000,000 messages beside the `sqlite3` "
        "shell, sides taking turns (3 rounds); a writer's worst upsert during a rare-word scan",
        "`benchmarks/message_store_vs_sqlite3.py`", "≤ 1.2×, a page ≤ 1.1× (its statements ≤ 1×), the writer ≤ 2×",
        ["python3", "{root}/benchmarks/message_store_vs_sqlite3.py", "{build}"],
        r"messages|insert|page|search|writer", pin=True, programs=("sqlite3",), timeout=2400),
    row("sync", "Outbox drain of 2,000 entries to the fake relay beside `curl --config`; catch-up of 10,000 chat "
        "upserts in pages of 500 and 50 beside the `sqlite3` shell", "`build/benchmarks/sync_bench`",
        "≤ 1.5× the drain, ≤ 3× pages of 500", gbench("sync_bench"), r"/ (curl|sqlite3)", programs=("curl",)),
    row("marketplace", "The marketplace index at every App opening (the built-in index; a cache holding the same "
        "index) beside python3's `json.loads`, each side the best of five repeats of 200",
        "`build/benchmarks/marketplace_index_bench`", "≤ 1×", gbench("marketplace_index_bench"), COUNTERS, pin=True),
    row("script_host", "A turn's script host over 20 plugins of 100 tools beside python3 (`python_ms`); "
        "`searchTools` over them beside the sandbox's ranking (`rank_tools_us`)",
        "`build/benchmarks/script_tool_host_bench`", "≤ 1.5×, ≤ 2×", gbench("script_tool_host_bench"), COUNTERS,
        pin=True),
    row("connect_plugin_server", "`connect_plugin_server` on a live connection from 8 threads beside "
        "`get_live_connection` alone, and the same calls made a task first beside a task that only gives the "
        "live connection",
        "`build/benchmarks/connect_plugin_server_bench`", "≤ 1.2×",
        gbench("connect_plugin_server_bench", "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"),
        r"_median |target", pin=True, programs=("node",)),
    row("provider_body", "Request bodies of the three wires beside `jq -c -S .`", "`benchmarks/provider_body_vs_jq.sh`",
        "≤ 0.5×", ["bash", "{root}/benchmarks/provider_body_vs_jq.sh", "{build}"], r"jq|ratio|growth|images",
        pin=True, programs=("jq",)),
    row("answer_request", "Answering requests of another Device beside the same libsodium calls and SQLite "
        "transactions, rounds taking turns", "`build/benchmarks/answer_request_bench`", "≤ 1.5×",
        gbench("answer_request_bench"), r"^answering", pin=True),
    row("tunnel", "64 MiB through one SAP tunnel of a real `serve` beside `socat` forwarding, and 100 round trips "
        "of 100 bytes", "`benchmarks/tunnel_vs_socat.py {build} 64`", "≥ 40 MB/s, peak ≤ 64 MiB over idle",
        ["python3", "{root}/benchmarks/tunnel_vs_socat.py", "{build}", "64"], r"MB/s|p50|p99|RSS|rss|target",
        modules=("websockets",), programs=("socat",), timeout=1200),
    row("tunnel_data", "One 2 MiB `conn.data` beside the same libsodium and SQLite calls made directly",
        "`build/benchmarks/tunnel_data_bench`", "≤ 1.5×", gbench("tunnel_data_bench"), r"^sending", pin=True),
    row("attachment", "Fetching a 100 MiB attachment from the fake relay beside `curl -s -o`, rounds taking turns",
        "`build/benchmarks/relay_attachment_bench`", "≤ 1.5× the time, ≤ 1.2× the file in memory",
        gbench("relay_attachment_bench"), r"^(fetch|peak)", programs=("curl",)),
    row("sync_idle", "An idle connected `serve` beside a python3-websockets client on the same relay, 40 s",
        "`benchmarks/sync_idle_vs_websockets.sh`", "≤ 1× CPU",
        ["bash", "{root}/benchmarks/sync_idle_vs_websockets.sh", "{build}", "40"], r"CPU|ratio",
        modules=("websockets",)),
    row("mcp_client", "10,000 sequential and 100 concurrent echo calls to server-everything over stdio, and a cold "
        "connect, beside the MCP SDK's client", "`build/benchmarks/mcp_client_bench`",
        "≤ 1.1× the connect, ≤ 1.2× sequential, ≤ 1.0× 100 concurrent", gbench("mcp_client_bench"),
        SIDE_BY_SIDE, pin=True, programs=("node",)),
    row("mcp_tool_call", "`call_mcp_tool` calls beside the MCP SDK's client, and beside the bare client's call",
        "`build/benchmarks/mcp_tool_call_bench`", "≤ 1.2×", gbench("mcp_tool_call_bench"),
        SIDE_BY_SIDE, pin=True, programs=("node",)),
    row("mcp_http", "MCP over streamable HTTP beside the MCP SDK's client", "`build/benchmarks/mcp_http_bench`",
        "≤ 1.2×", gbench("mcp_http_bench"), SIDE_BY_SIDE, pin=True, programs=("node",)),
    row("permission_hook", "10,000 calls of a `readOnlyHint` tool through the permission hook and `call_mcp_tool` "
        "beside `call_mcp_tool` alone, rounds of 100 taking turns; the hook alone in the same rounds",
        "`build/benchmarks/permission_hook_bench`", "≤ 1.05×", gbench("permission_hook_bench"), COUNTERS, pin=True,
        programs=("node",)),
    row("saved_catalog", "`save_tool_catalog` without change on a 500-tool catalog beside python3's `json.load` "
        "and `==`", "`build/benchmarks/saved_catalog_bench`", "≤ 1×", gbench("saved_catalog_bench"), COUNTERS,
        pin=True),
    row("server_stderr", "A child writing 100 MB of stderr lines with DEBUG off beside `wc -l` on the same writer",
        "`build/benchmarks/server_stderr_bench`", "≤ 3×, flat memory", gbench("server_stderr_bench"),
        SIDE_BY_SIDE, pin=True),
    row("mcp_json", "A 1,000-server mcp.json: the pass in a running process and a whole new process, beside "
        "`jq . mcp.json`", "`benchmarks/mcp_json_vs_jq.sh`", "≤ 1×",
        ["bash", "{root}/benchmarks/mcp_json_vs_jq.sh", "{build}", "3"], r"jq|ratio", pin=True,
        programs=("jq", "hyperfine")),
    row("search_tools", "The grep, find and ls tools beside `rg -j1`, `fdfind -j1` and `ls -f` (a generated tree "
        "of 200,000 files, /usr/include, /usr/share), with peak memory", "`benchmarks/search_tools_bench.sh`",
        "grep ≤ 1.0×, ls ≤ 1.2× with ≤ 2× memory", ["bash", "{root}/benchmarks/search_tools_bench.sh", "{build}"],
        r"^(targets|grep|find|ls)\b", pin=True, programs=("rg", "fdfind")),
]

INTERPRETERS = ["/usr/bin/python3", "python3"] + [f"python3.{minor}" for minor in range(14, 8, -1)]


def python_with(modules):
    """The first interpreter that imports every one of `modules`, or None."""
    for name in INTERPRETERS:
        path = shutil.which(name) if not os.path.isabs(name) else (name if os.access(name, os.X_OK) else None)
        if not path:
            continue
        probe = subprocess.run([path, "-c", "; ".join(f"import {m}" for m in modules) or "pass"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return os.path.realpath(path)
    return None


def load():
    with open("/proc/loadavg", encoding="ascii") as text:
        return float(text.read().split()[0])


def shim_folder(work, python):
    """A folder whose `python3` is `python`: put first on PATH, every python3 a row's scripts and programs start
    (`#!/usr/bin/env python3` or a bare `python3`) is the same one."""
    folder = os.path.join(work, "bin-" + re.sub(r"\W", "_", python))
    if not os.path.isdir(folder):
        os.makedirs(folder)
        os.symlink(python, os.path.join(folder, "python3"))
    return folder


def run_row(r, build, work):
    missing = [p for p in r["programs"] if shutil.which(p) is None]
    if missing:
        return None, f"not run: {', '.join(missing)} missing", ""
    python = python_with(r["modules"])
    if python is None:
        return None, f"not run: no python3 here imports {', '.join(r['modules'])}", ""
    scratch = os.path.join(work, r["id"])
    os.makedirs(scratch)
    env = {**os.environ, **QUIET, "TMPDIR": scratch, "ZELTO_BENCH_TMP": scratch,
           "PATH": shim_folder(work, python) + os.pathsep + os.environ["PATH"]}
    command = [part.format(build=build, root=ROOT) for part in r["command"]]
    if r["pin"]:
        command = ["taskset", "-c", PIN] + command
    started = time.monotonic()
    try:
        done = subprocess.run(command, cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=r["timeout"])
        output, code = done.stdout.decode(errors="replace"), done.returncode
    except subprocess.TimeoutExpired as expired:
        output, code = (expired.stdout or b"").decode(errors="replace"), f"timed out after {r['timeout']} s"
    with open(os.path.join(work, r["id"] + ".log"), "w", encoding="utf-8") as log:
        log.write(output)
    kept = [line.strip() for line in output.splitlines() if re.search(r["pick"], line)]
    figures = "; ".join(re.sub(r"\s+", " ", line) for line in kept)
    if code != 0:
        figures = f"failed ({code}): " + (figures or " / ".join(output.strip().splitlines()[-3:]))
    return time.monotonic() - started, figures or "no figures printed", python


def row_line(r, seconds, figures, when, before, after):
    cores = f"{os.cpu_count()} cores" + (f", pinned to {PIN}" if r["pin"] else "")
    took = f", {seconds:.0f} s" if seconds is not None else ""
    cells = [r["path"], r["bench"], r["target"], figures]
    return ("| " + " | ".join(escaped(cell) for cell in cells) +
            f" | {when}, load {before:.1f} → {after:.1f}, {cores}{took} |")


def escaped(cell):
    return cell.replace("|", "\\|")


HEADER = ["| Path | Benchmark | Target | This run | Date (UTC), load before → after, cores |", "|---|---|---|---|---|"]


def table(lines_by_id, others=()):
    """The table of every row that has a line, in the order of ROWS, then `others`."""
    return "\n".join(HEADER + [lines_by_id[r["id"]] for r in ROWS if r["id"] in lines_by_id] + list(others)) + "\n"


def cells_of(line):
    """The cells of a table line, `\\|` kept inside its cell."""
    return [cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip())[1:-1]]


def documented_lines(old):
    """The rows of the table in the docs: by id (a line is a row's when its
    benchmark or its path is the row's: one of them may have been worded
    anew since), and those of no row today."""
    by_bench = {escaped(r["bench"]): r["id"] for r in ROWS}
    by_path = {escaped(r["path"]): r["id"] for r in ROWS}
    lines, others = {}, []
    for line in old.splitlines():
        if not line.startswith("| ") or line in HEADER:
            continue
        cells = cells_of(line)
        id = (by_bench.get(cells[1]) if len(cells) > 1 else None) or (by_path.get(cells[0]) if cells else None)
        if id and id not in lines:
            lines[id] = line
        else:
            others.append(line)
    return lines, others


def write_docs(lines_by_id):
    """Puts the rows just run into the docs' table; the rows not run keep
    their line. A run of every row leaves out the lines of no row today."""
    with open(DOCS, encoding="utf-8") as page:
        old = page.read()
    start, end = old.find(BEGIN), old.find(END)
    if start < 0 or end < 0:
        sys.exit(f"{DOCS} has no {BEGIN} … {END} markers")
    documented, others = documented_lines(old[start:end])
    if all(r["id"] in lines_by_id for r in ROWS):
        others = []
    with open(DOCS, "w", encoding="utf-8") as page:
        page.write(old[:start + len(BEGIN)] + "\n" + table({**documented, **lines_by_id}, others) + old[end:])


def main():
    build = os.path.abspath(sys.argv[1])
    args = sys.argv[2:]
    rows = ROWS
    if "--only" in args:
        wanted = args[args.index("--only") + 1].split(",")
        rows = [r for r in ROWS if r["id"] in wanted]
    if "--list" in args:
        for r in rows:
            print(f"{r['id']:22} {r['bench']}")
        return
    work = tempfile.mkdtemp(prefix="zelto-run-all-")
    lines = {}
    try:
        for r in rows:
            before, when = load(), datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")
            print(f"{when} {r['id']} (load {before:.1f}) ...", flush=True)
            seconds, figures, python = run_row(r, build, work)
            lines[r["id"]] = row_line(r, seconds, figures, when, before, load())
            print(f"  {figures}", flush=True)
        if "--docs" in args:
            write_docs(lines)
            print(f"wrote the rows into {DOCS}")
        else:
            print(table(lines))
    finally:
        if os.environ.get("KEEP"):
            print(f"logs kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
