#!/usr/bin/python3
"""A turn's own overhead in `zelto serve`, both ways, beside a WebSocket round trip.

A scripted Messages API on 127.0.0.1, in this process, notes when each
request reaches it and when it has written the last byte of its short
streamed reply; the client notes when it sent `chats.send` and when
`job.finished` came. The figures are the medians over TURNS turns of: the
send to the model's request, and the model's last byte to job.finished,
beside the median round trip of a `hello` on the same connection (the
floor both include). serve runs on a private data folder, every fetch off.

    /usr/bin/python3 benchmarks/turn_overhead.py [BUILD_DIR] [TURNS]
"""
import asyncio
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import concurrent_turns  # noqa: E402  (the scripted model, the client and serve's start)


class TimedHandler(concurrent_turns.Handler):
    # The connection stays open between turns, as a provider's API keeps it:
    # a new one per turn would count this server's thread start for each
    # connection and the connect in the figure.
    protocol_version = "HTTP/1.1"

    def handle(self):
        # serve's end cuts the connection it kept.
        try:
            super().handle()
        except ConnectionResetError:
            pass

    def do_POST(self):
        self.server.arrivals.append(time.monotonic())
        super().do_POST()

    def answer(self, content_type, body):
        # The reply goes out in one write: its time is noted just before,
        # so that it is in the list before serve can have read the bytes
        # (noted after the write, this thread may get the interpreter back
        # only after the client has seen job.finished).
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        self.server.last_bytes.append(time.monotonic())
        self.wfile.write(body)
        self.wfile.flush()


async def measure(port, server, turns):
    import websockets
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = concurrent_turns.Client(socket)
        await client.setup_bot(server.url)
        chat_id = client.chats[0]
        rounds, before, after = [], [], []
        for _ in range(turns + 1):
            started = time.monotonic()
            await client.call("hello", {"client": "bench"})
            rounds.append(time.monotonic() - started)
            server.arrivals.clear()
            server.last_bytes.clear()
            sent = time.monotonic()
            await client.turns([chat_id])
            finished = client.finished_at
            before.append(server.arrivals[0] - sent)
            after.append(finished - server.last_bytes[-1])
        # The first turn warms the connection to the model and the caches.
        return rounds[1:], before[1:], after[1:]


def main():
    build, turns = concurrent_turns.arguments(default_turns=50)
    with concurrent_turns.scripted_model(TimedHandler, deltas=5) as server:
        server.arrivals, server.last_bytes = [], []
        with concurrent_turns.running_serve(build) as (port, pid):
            rounds, before, after = asyncio.run(measure(port, server, turns))
    floor = statistics.median(rounds) * 1000
    to_model = statistics.median(before) * 1000
    to_finished = statistics.median(after) * 1000
    print("%d turns of a short streamed reply" % turns)
    print("hello round trip: median %.3f ms" % floor)
    print("send -> model's first byte: median %.3f ms (p90 %.3f)" %
          (to_model, statistics.quantiles(before, n=10)[-1] * 1000))
    print("model's last byte -> job.finished: median %.3f ms (p90 %.3f)" %
          (to_finished, statistics.quantiles(after, n=10)[-1] * 1000))
    print("overhead each way (target <= 1 ms): %.3f ms, %.3f ms" % (to_model, to_finished))


if __name__ == "__main__":
    main()
