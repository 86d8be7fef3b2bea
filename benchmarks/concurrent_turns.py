#!/usr/bin/python3
"""Ten bot turns streaming at once beside one alone, against one `zelto serve`.

A scripted Messages API on 127.0.0.1 answers every turn with the same long
streamed reply (DELTAS text deltas sent at once, so the time is serve's own
work: reading the stream, updating the reply, writing it and sending every
update to the client). `zelto serve` runs on a private data folder with
every fetch off. Each of TURNS bots has a chat of its own; the figure is the
time from the sends to the last job.finished for TURNS turns at once, beside
one turn alone, and their ratio, with serve's CPU time for each phase. The
two phases take turns ROUNDS times and each figure is the median, so a
moment of load on a shared machine moves one round, not the figure.

The harness is not what limits the figure: during the ten turns the model
server and the client, one python process, use about a third of one core,
and serve opens its ten model connections as late as the model sees them.

    /usr/bin/python3 benchmarks/concurrent_turns.py [BUILD_DIR] [TURNS] [DELTAS] [ROUNDS]

(Debian's python3, which has python3-websockets.)
"""
import asyncio
import contextlib
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed (tools/setup.sh installs it)", file=sys.stderr)
    sys.exit(1)


def sse(kind, data):
    return "event: %s\ndata: %s\n\n" % (kind, json.dumps(data))


def streamed_reply(deltas):
    parts = [
        sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 30}}}),
        sse("content_block_start", {"type": "content_block_start", "index": 0,
                                    "content_block": {"type": "text", "text": ""}}),
    ]
    for index in range(deltas):
        parts.append(sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                                 "delta": {"type": "text_delta", "text": "word %d " % index}}))
    parts += [
        sse("content_block_stop", {"type": "content_block_stop", "index": 0}),
        sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn"},
                              "usage": {"output_tokens": deltas}}),
        sse("message_stop", {"type": "message_stop"}),
    ]
    return "".join(parts).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, content_type, body):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer("application/json", b'{"data":[]}')

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer("text/event-stream", self.server.reply)


class Client:
    def __init__(self, socket):
        self.socket = socket
        self.next_id = 0
        self.finished = 0

    async def read(self):
        message = json.loads(await asyncio.wait_for(self.socket.recv(), 120))
        if message.get("event") == "job.finished":
            self.finished += 1
            self.finished_at = time.monotonic()
        return message

    async def call(self, method, params=None):
        self.next_id += 1
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = await self.read()
            if reply.get("id") == self.next_id and "event" not in reply:
                if "error" in reply:
                    raise RuntimeError("%s answered %r" % (method, reply))
                return reply["result"]

    async def turns(self, chats):
        """Sends one message to each chat at once; the seconds until every turn finished."""
        target = self.finished + len(chats)
        started = time.monotonic()
        for chat_id in chats:
            self.next_id += 1
            await self.socket.send(json.dumps({"id": self.next_id, "method": "chats.send",
                                               "params": {"chat_id": chat_id, "text": "Go."}}))
        while self.finished < target:
            await self.read()
        return time.monotonic() - started


    async def setup_bot(self, server_url, bots=1):
        """An identity, the scripted provider and `bots` bots; their chats in self.chats."""
        identity = await self.call("identity.create", {"device_name": "Bench"})
        await self.call("providers.connect_anthropic", {"api_key": "sk-bench", "base_url": server_url})
        self.chats = []
        for index in range(bots):
            created = await self.call("bots.create", {
                "name": "Bot%d" % index, "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
                "runner_id": identity["device_id"]})
            self.chats.append(created["chat_id"])


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def measure(port, server_url, turns, serve_pid, rounds):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        await client.setup_bot(server_url, turns)
        chats = client.chats
        await client.turns(chats[:1])  # warm-up
        await client.turns(chats)
        samples = {"one": [], "all": []}
        for _ in range(rounds):
            for name, batch in (("one", chats[:1]), ("all", chats)):
                cpu = cpu_seconds(serve_pid)
                seconds = await client.turns(batch)
                samples[name].append((seconds, cpu_seconds(serve_pid) - cpu))
        return {name: (statistics.median(s for s, _ in taken), statistics.median(c for _, c in taken))
                for name, taken in samples.items()}


def arguments(default_turns):
    """The build folder and the second argument, a count."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
    turns = int(sys.argv[2]) if len(sys.argv) > 2 else default_turns
    return build, turns


@contextlib.contextmanager
def scripted_model(handler, deltas):
    """The scripted Messages API on 127.0.0.1, its base URL in .url."""
    # A listen queue of five (the default) drops some of ten connects made at
    # once, and the kernel tries those again a second later.
    http.server.ThreadingHTTPServer.request_queue_size = 64
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.reply = streamed_reply(deltas)
    server.url = "http://127.0.0.1:%d" % server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield server
    finally:
        server.shutdown()


@contextlib.contextmanager
def running_serve(build):
    """`zelto serve` on a private data folder with every fetch off: (port, pid)."""
    with tempfile.TemporaryDirectory() as work:
        environment = {**os.environ, "HOME": work, "NO_COLOR": "1", "ZELTO_MODELS_FETCH": "0",
                       "ZELTO_MARKETPLACE_FETCH": "0", "ZELTO_RELAY_URL": "", "ZELTO_DEFAULT_RELAY_URL": ""}
        # SERVE_PREFIX runs serve under a profiler ("perf record -g -o FILE",
        # "strace -f -o FILE"); the CPU figures then include the profiler's.
        prefix = os.environ.get("SERVE_PREFIX", "").split()
        serve = subprocess.Popen(prefix + [os.path.join(build, "cli", "zelto"), "serve", "--ready-stdout", "--port", "0",
                                  "--home", os.path.join(work, "home")],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 env=environment)
        try:
            yield json.loads(serve.stdout.readline().decode())["port"], serve.pid
        finally:
            serve.terminate()
            serve.wait(10)


def main():
    build, turns = arguments(default_turns=10)
    deltas = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    with scripted_model(Handler, deltas) as server:
        with running_serve(build) as (port, pid):
            results = asyncio.run(measure(port, server.url, turns, pid, rounds))
    one, one_cpu = results["one"]
    all_, all_cpu = results["all"]
    print("turns of %d streamed deltas, serve on %d cores, medians of %d rounds" % (deltas, len(os.sched_getaffinity(0)), rounds))
    print("one turn:       %7.3f s  (serve CPU %.2f s)" % (one, one_cpu))
    print("%2d at once:     %7.3f s  (serve CPU %.2f s)" % (turns, all_, all_cpu))
    print("ratio (target <= 1.5 on 4 cores or more): %.2f" % (all_ / one))


if __name__ == "__main__":
    main()
