#!/usr/bin/env python3
"""A SAP tunnel through a relay outage, and through a bridge that drops off
the relay, tried as a user whose network drops out would.

Starts what sap_tunnel_as_new_user.py starts, with serve reaching the fake
relay through a TCP proxy on loopback.

- 16 MiB go through a tunnel to the echo, 1 MiB a conn.data with 8 in
  flight, and once 4 MiB have passed the proxy cuts every connection and refuses new ones for 15 s, then
  forwards again;
- with the bridge listed offline, once serve shows it offline, 64 KiB go
  through a third tunnel and the bridge is listed online again 15 s later:
  longer than serve waits for a peer to come back, so the echo's way back
  is lost while the echo has nothing more to send.

The check, each time: the tunnel does not stand still. Either every byte
comes back in order, or the Runner tells the bridge the tunnel is gone with
a conn.close.

    sap_tunnel_outage_as_new_user.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM FAKE_SAP_SERVICE
"""
import asyncio
import shutil
import socket
import sys
import os
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sap_as_new_user import Client, fail, websockets  # noqa: E402
from sap_tunnel_as_new_user import bridged_serve  # noqa: E402

BULK_BYTES = 16 * 1024 * 1024
BULK_CHUNK = 1024 * 1024
CUT_AFTER = 4 * 1024 * 1024
AWAY_BYTES = 64 * 1024
OUTAGE_SECONDS = 15
# The bridge's wait for the echo only fails once the tunnel stood still
# this long: past the outage and serve's waits for its peer.
STANDSTILL_MS = 45000


class OutageProxy:
    """Forwards 127.0.0.1:port to the relay; cut() closes every connection
    and the listening socket, so connecting is refused until resume()."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.loop = asyncio.new_event_loop()
        self.server = None
        self.writers = set()
        self.from_serve = 0
        self.passed = threading.Event()
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        threading.Thread(target=self.loop.run_forever, daemon=True).start()
        self.resume()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(10)

    def resume(self):
        async def listen():
            self.server = await asyncio.start_server(self.forward, "127.0.0.1", self.port, reuse_address=True)
        self.run(listen())

    def cut(self):
        async def close_all():
            self.server.close()
            await self.server.wait_closed()
            for writer in list(self.writers):
                writer.transport.abort()
            self.writers.clear()
        self.run(close_all())

    async def pipe(self, reader, writer, counted):
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                if counted:
                    self.from_serve += len(data)
                    if self.from_serve >= CUT_AFTER:
                        self.passed.set()
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.transport.abort()

    async def forward(self, client_reader, client_writer):
        try:
            relay_reader, relay_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            client_writer.transport.abort()
            return
        self.writers.update((client_writer, relay_writer))
        await asyncio.gather(self.pipe(client_reader, relay_writer, True), self.pipe(relay_reader, client_writer, False))
        self.writers.discard(client_writer)
        self.writers.discard(relay_writer)


def outage(proxy):
    """Once CUT_AFTER bytes passed from serve: the relay is out of reach for
    OUTAGE_SECONDS, then back."""
    proxy.passed.wait(120)
    proxy.from_serve = -(1 << 62)  # counted no more
    proxy.cut()
    time.sleep(OUTAGE_SECONDS)
    proxy.resume()


def conn_close_of(peer, conn):
    """The Runner's next conn.close of the tunnel, answered {}; the other
    requests of the tunnel that come first are answered {} too."""
    deadline = time.monotonic() + STANDSTILL_MS / 1000
    while time.monotonic() < deadline:
        answer = peer.answer("next_request", timeout_ms=5000)
        request = answer.get("request")
        if request is None:
            continue
        peer.ask("response", request_id=request["id"], body={})
        if request.get("verb") == "conn.close" and request.get("body", {}).get("conn") == conn:
            return request
    fail("the Runner never told the bridge that tunnel %s is gone" % conn)


async def wait_until_offline(port, device_id):
    """Until serve's roster shows the Device offline."""
    deadline = time.monotonic() + 30
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port) as ws:
        client = Client(ws)
        while time.monotonic() < deadline:
            devices = (await client.call("bootstrap")).get("devices", [])
            if any(d.get("id") == device_id and d.get("status") == "offline" for d in devices):
                return
            await asyncio.sleep(0.1)
    fail("serve never showed the bridge offline")


def ends_loudly(peer, conn, echoed, what, total=BULK_BYTES):
    """Every byte back in order, or a conn.close from the Runner."""
    print("%s: the tunnel answered %r" % (what, echoed), file=sys.stderr)
    if echoed.get("received") == total:
        return  # resumed with every byte, in order
    if echoed.get("error") == "the Runner sent conn.close before the echo was back":
        return  # told the bridge at once
    if echoed.get("error", "").startswith("conn.data was answered path_lost"):
        # The Runner's end is gone; the bridge must hear it from the Runner.
        conn_close_of(peer, conn)
        return
    fail("%s: the tunnel answered %r" % (what, echoed))


def open_tunnel(peer, conn, system):
    opened = peer.call("conn.open", {"conn": conn, "system": system, "service": "http"})
    if opened != {"body": {}}:
        fail("conn.open of %s was answered %r" % (conn, opened))


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    if not shutil.which("socat"):
        print("socat is not installed: the check is not run", file=sys.stderr)
        return 77
    proxies = []

    def through_proxy(peer):
        proxies.append(OutageProxy(int(peer.url.rsplit(":", 1)[1])))
        return proxies[0].url

    with bridged_serve(*sys.argv[1:], relay_url=through_proxy) as run:
        peer, proxy = run.peer, proxies[0]
        open_tunnel(peer, "c1", run.system)
        cutter = threading.Thread(target=outage, args=(proxy,), daemon=True)
        cutter.start()
        echoed = peer.answer("tunnel_echo", conn="c1", bytes=BULK_BYTES, chunk=BULK_CHUNK, window=8,
                             timeout_ms=STANDSTILL_MS)
        cutter.join(OUTAGE_SECONDS + 130)
        ends_loudly(peer, "c1", echoed, "through the relay outage")

        open_tunnel(peer, "c2", run.system)
        peer.ask("offline")
        asyncio.run(wait_until_offline(run.port, run.bridge_id))
        echoed = peer.answer("tunnel_echo", conn="c2", bytes=AWAY_BYTES, chunk=AWAY_BYTES, window=1,
                             timeout_ms=STANDSTILL_MS, online_after_ms=OUTAGE_SECONDS * 1000)
        ends_loudly(peer, "c2", echoed, "while the bridge was away", AWAY_BYTES)
        if run.serve.poll() is not None:
            fail("serve ended early")
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
