#!/usr/bin/env python3
"""A SAP bridge's tunnel tried as a new user would.

Starts the fake relay as a program with another Device on its command input
(the bridge), the fake SAP service, a `socat` echo as the SAP system, then
`zelto serve --ready-stdout --port 0` on a fresh data folder syncing
through that relay. Over /ws it creates the identity, signs in to SAP (the
service's register answer names the bridge) and stores one connection at
127.0.0.1 whose httpPort is the echo. The checks:

- the bridge is paired: POST /v1/machines reached the relay and its machine
  blob "Kelvane Gateway" (os "server") opens with the account key;
- the bridge's "conn.open" (service "http") and `conn.data` "ping" are
  answered {}, the Runner sends `conn.data` "ping" back, and "conn.close"
  ends the tunnel;
- a "memory.read" of the bridge is refused;
- 8 MiB sent through a second tunnel in 1 MiB conn.data, 8 in flight, come
  back whole and in order from the echo.

    sap_tunnel_as_new_user.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM FAKE_SAP_SERVICE
"""
import asyncio
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import types
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_peer import Peer, b64url, b64url_decode  # noqa: E402
from sap_as_new_user import SIGN_IN_CODE, Client, fail, websockets  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402


BULK_BYTES = 8 * 1024 * 1024
BULK_CHUNK = 1024 * 1024


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_echo():
    """socat echoing each connection back; its port once it listens."""
    port = free_port()
    echo = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port, "EXEC:cat"],
                            stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return echo, port
        except OSError:
            time.sleep(0.05)
    fail("socat did not listen")


def script_register(service_port, relay_url, peer):
    answer = {"status": "success", "value": {"machineId": "machine-1", "relay": {
        "url": relay_url, "bridgeSign": peer["peer"], "bridgeBox": peer["box"]}}}
    request = urllib.request.Request(
        "http://127.0.0.1:%d/control/script" % service_port, method="POST",
        data=json.dumps({"path": "protected/sap_devices:register", "body": json.dumps(answer), "times": 100}).encode())
    urllib.request.urlopen(request, timeout=10).read()


def wait_for(what, ready, seconds):
    deadline = time.monotonic() + seconds
    while True:
        found = ready()
        if found:
            return found
        if time.monotonic() > deadline:
            fail("no %s within %d s" % (what, seconds))
        time.sleep(0.05)


def data_request(peer):
    """The Runner's next request, answered {}."""
    request = peer.ask("next_request", timeout_ms=20000)["request"]
    peer.ask("response", request_id=request["id"], body={})
    return request


async def talk(port, peer, service_port, echo_port, home, relay_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port) as ws:
        client = Client(ws)
        await client.call("identity.create", {"device_name": "Ann"})
        bridge = peer.ask("join", home=home, publish=False)
        script_register(service_port, relay_url, bridge)
        await client.call("sap.signIn.start", {"email": "ann@example.test"})
        status = await client.call("sap.signIn.finish", {"email": "ann@example.test", "code": SIGN_IN_CODE})
        if status.get("machine", {}).get("registered") is not True:
            fail("sap.signIn.finish answered %r" % status)
        await client.call("sap.organization.select", {"id": "o1"})
        created = await client.call("sap.connections.create", {
            "customer": "ACME", "sid": "S4H", "host": "s4h.acme", "address": "127.0.0.1", "sysnr": "00",
            "client": "100", "lang": "EN", "role": "dev", "httpPort": echo_port, "httpsPort": None,
            "sapUser": "DEVELOPER", "password": "secret"})
        system = created["connection"]["id"]
        with open(os.path.join(home, "sap", "state.json"), encoding="utf-8") as state:
            if str(echo_port) not in state.read():
                fail("sap/state.json does not hold the connection's httpPort")
    return bridge, system


def wait_for_pairing(peer, bridge):
    wait_for("POST /v1/machines", lambda: peer.routes("POST /v1/machines"), 20)
    machines = wait_for("the bridge's machine blob", lambda: peer.ask("machines")["machines"], 20)
    device = machines[-1]["device"]
    if (device.get("id"), device.get("name"), device.get("os")) != (bridge["peer"], "Kelvane Gateway", "server"):
        fail("the machine blob holds %r" % device)


def tunnel(peer, system):
    refused = peer.call("memory.read", {"bot_id": "b"})
    if refused.get("error") != "refused: a bridge asks only for SAP connections":
        fail("the bridge's memory.read was answered %r" % refused)
    opened = peer.call("conn.open", {"conn": "c1", "system": system, "service": "http"})
    if opened != {"body": {}}:
        fail("conn.open was answered %r" % opened)
    sent = peer.call("conn.data", {"conn": "c1", "seq": 0, "data": b64url(b"ping")})
    if sent != {"body": {}}:
        fail("conn.data was answered %r" % sent)
    back = data_request(peer)
    body = back.get("body", {})
    if back.get("verb") != "conn.data" or body.get("conn") != "c1" or body.get("seq") != 0 or \
            b64url_decode(body.get("data", "")) != b"ping":
        fail("the Runner sent %r" % back)
    closed = peer.call("conn.close", {"conn": "c1", "seq": 1})
    if closed != {"body": {}}:
        fail("conn.close was answered %r" % closed)
    again = peer.call("conn.data", {"conn": "c1", "seq": 2, "data": b64url(b"late")})
    if again.get("error") != "path_lost: no connection c1":
        fail("conn.data after the close was answered %r" % again)


def bulk_echo(peer, system):
    """8 MiB both ways through a second tunnel, 1 MiB a request with 8 in
    flight: what comes back is checked byte by byte, in seq order."""
    opened = peer.call("conn.open", {"conn": "c2", "system": system, "service": "http"})
    if opened != {"body": {}}:
        fail("conn.open of the second tunnel was answered %r" % opened)
    echoed = peer.ask("tunnel_echo", conn="c2", bytes=BULK_BYTES, chunk=BULK_CHUNK, window=8, timeout_ms=30000)
    if echoed.get("received") != BULK_BYTES:
        fail("the bulk echo answered %r" % echoed)
    closed = peer.call("conn.close", {"conn": "c2", "seq": BULK_BYTES // BULK_CHUNK})
    if closed != {"body": {}}:
        fail("conn.close of the second tunnel was answered %r" % closed)


@contextlib.contextmanager
def bridged_serve(program, relay_program, fake, serve_log=subprocess.PIPE, relay_url=None):
    """Everything the check starts, running, with the bridge paired and the
    echo stored as a connection set up by the user; its fields: peer, serve,
    system, echo_port, port (serve's), service_port (the fake SAP
    service's) and bridge_id. `relay_url(peer)`, when given, is the relay's URL as serve
    is told it (a proxy before the relay)."""
    peer = Peer(relay_program)
    service = subprocess.Popen([sys.executable, fake], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    echo, echo_port = start_echo()
    try:
        service_port = int(service.stdout.readline().decode().strip())
        with tempfile.TemporaryDirectory(prefix="zelto-tunnel-") as root:
            home = os.path.join(root, "home")
            serve_relay = relay_url(peer) if relay_url else peer.url
            env = serve_environment(root, SAP_GATEWAY_URL="http://127.0.0.1:%d" % service_port,
                                    ZELTO_RELAY_URL=serve_relay)
            env.pop("XDG_CONFIG_HOME", None)
            serve, port = start_serve(program, home, env, stderr=serve_log)
            try:
                bridge, system = asyncio.run(talk(port, peer, service_port, echo_port, home, serve_relay))
                wait_for_pairing(peer, bridge)
                yield types.SimpleNamespace(peer=peer, serve=serve, system=system, echo_port=echo_port, port=port,
                                            service_port=service_port, bridge_id=bridge["peer"])
            finally:
                stop(serve)
    finally:
        stop(echo)
        stop(service)
        peer.close()


@contextlib.contextmanager
def paired_bridge(program, relay_program, fake, serve_log=subprocess.PIPE):
    """bridged_serve as (peer, serve, system, echo_port)."""
    with bridged_serve(program, relay_program, fake, serve_log) as run:
        yield run.peer, run.serve, run.system, run.echo_port


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    if not shutil.which("socat"):
        print("socat is not installed: the check is not run", file=sys.stderr)
        return 77
    with paired_bridge(*sys.argv[1:]) as (peer, serve, system, _):
        tunnel(peer, system)
        bulk_echo(peer, system)
        if serve.poll() is not None:
            fail("serve ended early: %s" % serve.stderr.read().decode())
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
