#!/usr/bin/python3
"""The two-Device load mix against two `zelto serve`, and their memory after it.

Device A runs ten bots, each in a chat of its own, answered by a scripted
Messages API on 127.0.0.1 (a five-delta reply at once); Device B restored
the same identity and syncs with A through the fake relay. For SECONDS
(default 120) the clients send RATE messages a second (default 100) into
those chats, half on each Device, each on time whatever the answers, while
READERS connections (default 50, half on each Device) read every event; ten
more clients measure the `hello` p99 on A meanwhile. Then everything stops,
and the resident memory of both serves is read every second for 30 s.

    /usr/bin/python3 benchmarks/two_device_load.py [BUILD_DIR] [SECONDS] [RATE] [READERS]

Needs python3-websockets and the npm `ws` that tools/setup.sh puts in its
cache. Nothing here contacts a host other than 127.0.0.1.
"""
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(root, "cli", "tests", "serve", "outside"))
import concurrent_turns  # noqa: E402  (the scripted model and its client)
from relay_peer import Peer  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402
from process_status import status_kib  # noqa: E402

import websockets  # noqa: E402

BOTS = 10
IDLE_SECONDS = 30
WS_CACHE = os.path.join(os.path.expanduser("~"), ".cache", "zelto-deps", "ws-round-trip-bench", "node_modules")


def rss_mib(pid):
    return status_kib(pid, "VmRSS") / 1024


async def until(check, seconds, what):
    deadline = time.monotonic() + seconds
    while not await check():
        if time.monotonic() > deadline:
            raise RuntimeError("%s after %d s" % (what, seconds))
        await asyncio.sleep(0.2)


async def prepare(a_port, b_port, models_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % a_port, max_size=None) as a_socket, \
            websockets.connect("ws://127.0.0.1:%d/ws" % b_port, max_size=None) as b_socket:
        a, b = concurrent_turns.Client(a_socket), concurrent_turns.Client(b_socket)
        created = await a.call("identity.create", {"device_name": "Phone"})

        async def restored():
            b.next_id += 1
            await b.socket.send(json.dumps({"id": b.next_id, "method": "identity.restore",
                                            "params": {"phrase": created["phrase"], "device_name": "Laptop"}}))
            while True:
                reply = await b.read()
                if reply.get("id") == b.next_id and "event" not in reply:
                    return "result" in reply
        await until(restored, 30, "B could not restore the identity")
        await a.call("providers.connect_anthropic", {"api_key": "sk-bench", "base_url": models_url})
        chats = []
        for index in range(BOTS):
            made = await a.call("bots.create", {"name": "Bot%d" % index, "provider": "anthropic",
                                                "model": "claude-opus-9", "thinking": "off",
                                                "runner_id": created["device_id"]})
            chats.append(made["chat_id"])

        async def b_holds_chats():
            held = {chat["id"] for chat in (await b.call("bootstrap", {}))["chats"]}
            return set(chats) <= held
        await until(b_holds_chats, 60, "B does not hold the bots' chats")
        return chats


def cpu_seconds(pid):
    """The processor time (user and system) `pid` has used so far, every thread of it."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_use(pids):
    """Each named process's processor time so far; one that ended reads nothing."""
    used = {}
    for name, pid in pids.items():
        try:
            used[name] = cpu_seconds(pid)
        except OSError:
            pass
    return used


def node(*arguments):
    environment = {**os.environ, "NODE_PATH": WS_CACHE}
    return subprocess.Popen(["node", *arguments], stdout=subprocess.PIPE, env=environment, text=True)


def report(seconds, rate, readers, mix, hello, cpu, idle, peaks, ended, rested):
    hello_p50, hello_p99, hellos = hello
    print("two-Device load mix: %d s, %d chats.send a second, %d readers, %d bots" % (seconds, rate, readers, BOTS))
    # Cores the mix keeps busy: its processes' processor time over the same seconds, before the `hello`
    # clients start and while they run (they ask as fast as they are answered).
    for what, ((start, started), (end, ended_at)) in zip(("the mix alone", "with the hello clients"), cpu):
        used = {name: (end[name] - start[name]) / (ended_at - started) for name in start if name in end}
        print("processor use, %s, cores: %.2f in all (%s)" %
              (what, sum(used.values()), ", ".join("%s %.2f" % (name, value) for name, value in used.items())))
    for name in ("A", "B"):
        row = mix[name]
        print("%s chats.send: %d sent, %d answered, %d failed; answer p50 %.2f ms, p99 %.2f ms; "
              "%d frames read" % (name, row["sent"], row["answered"], row["failed"], row["p50_ms"] or 0,
                                  row["p99_ms"] or 0, row["frames"]))
    print("hello on A under the mix: p50 %s ms, p99 %s ms, %s requests (target p99 <= 10 ms)" %
          (hello_p50, hello_p99, hellos))
    for index, name in enumerate(("A", "B")):
        print("%s resident memory: idle %.1f MiB, peak %.1f MiB, at the end %.1f MiB, after %d s idle %.1f MiB "
              "(target <= 64 MiB)" % (name, idle[index], peaks[index], ended[index], IDLE_SECONDS, rested[index]))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    readers = int(sys.argv[4]) if len(sys.argv) > 4 else 50
    if not os.path.isdir(os.path.join(WS_CACHE, "ws")):
        sys.exit("npm ws is not in %s: run tools/setup.sh." % WS_CACHE)
    program = os.path.join(build, "cli", "zelto")
    clients = os.path.join(here, "ws_round_trip")
    with concurrent_turns.scripted_model(concurrent_turns.Handler, deltas=5) as model:
        peer = Peer(os.path.join(build, "runner", "tests", "fake_relay_program"))
        serves = []
        try:
            with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as work:
                for name in ("a", "b"):
                    folder = os.path.join(work, name)
                    os.makedirs(folder)
                    log = open(os.path.join(folder, "serve.log"), "wb")
                    serves.append(start_serve(program, os.path.join(folder, "home"),
                                              serve_environment(folder, ZELTO_RELAY_URL=peer.url), stderr=log))
                (a, a_port), (b, b_port) = serves
                # For a profiler to attach to a Device while the mix runs.
                print("serve pids: A %d, B %d" % (a.pid, b.pid), file=sys.stderr, flush=True)
                chats = asyncio.run(prepare(a_port, b_port, model.url))
                time.sleep(5)
                idle = (rss_mib(a.pid), rss_mib(b.pid))
                load = node(os.path.join(clients, "load_mix.js"), str(a_port), str(b_port), str(seconds), str(rate),
                            str(readers), ",".join(chats))
                # The scripted model runs in this process.
                pids = {"A": a.pid, "B": b.pid, "relay": peer.process.pid, "clients": load.pid, "model": os.getpid()}
                time.sleep(1)
                alone = [(cpu_use(pids), time.monotonic())]
                # The probe's first half warms up; its second half is measured.
                time.sleep(4)
                alone.append((cpu_use(pids), time.monotonic()))
                probe_seconds = max((seconds - 10) // 2, 1)
                probe = node(os.path.join(clients, "hello_under_writes.js"), str(a_port), "10", str(probe_seconds),
                             "alone")
                pids["hello clients"] = probe.pid
                with_probe = [(cpu_use(pids), time.monotonic())]
                # Read while the probe still runs: once it ends, its time is gone.
                time.sleep(max(probe_seconds - 1, 0.5))
                with_probe.append((cpu_use(pids), time.monotonic()))
                hello_p50, hello_p99, hellos = probe.communicate()[0].split()
                mix = json.loads(load.communicate()[0])
                ended = (rss_mib(a.pid), rss_mib(b.pid))
                rested = ended
                for _ in range(IDLE_SECONDS):
                    time.sleep(1)
                    rested = (rss_mib(a.pid), rss_mib(b.pid))
                peaks = [status_kib(serve.pid, "VmHWM") / 1024 for serve in (a, b)]
                # Before the folders go: a serve still writing at its stop must not cost the figures.
                report(seconds, rate, readers, mix, (hello_p50, hello_p99, hellos), (alone, with_probe), idle, peaks,
                       ended, rested)
        finally:
            for serve, _ in serves:
                stop(serve)
            peer.close()


if __name__ == "__main__":
    main()
