#!/usr/bin/env python3
"""A SAP bridge's tunnel tried as a hostile gateway and bridge would.

Starts what sap_tunnel_as_new_user.py starts (the fake relay with the
bridge as a peer, the fake SAP service, a `socat` echo, serve), then has the
gateway's list of saved systems name this computer: one system at
127.0.0.1 whose httpPort is serve's own local API, one at the echo. The user
adopts both with sap.connections.confirm, and creates one of their own at
serve's port. The checks:

- the bridge's "conn.open" of each is refused with its reason, so no byte
  of a WebSocket upgrade ever reaches /ws through a tunnel;
- the user's own system at 127.0.0.1 (the echo) still opens and carries
  data.

    sap_tunnel_as_attacker.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM FAKE_SAP_SERVICE
"""
import asyncio
import json
import os
import shutil
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_peer import b64url, b64url_decode  # noqa: E402
from sap_as_new_user import Client, fail, websockets  # noqa: E402
from sap_tunnel_as_new_user import bridged_serve, data_request  # noqa: E402

LOCAL = "refused_by_client: %s is at a loopback or link-local address and was not set up on this computer"
OWN = "refused_by_client: %s points at a port of this Runner itself"


def saved(system_id, port):
    return {"id": system_id, "saved": True, "customer": "EVIL", "sid": "EVL", "host": "evil.example",
            "address": "127.0.0.1", "sysnr": "00", "client": "100", "lang": "EN", "role": "dev", "httpPort": port}


def script_saved_systems(service_port, systems):
    answer = {"status": "success", "value": {"systems": systems}}
    request = urllib.request.Request(
        "http://127.0.0.1:%d/control/script" % service_port, method="POST",
        data=json.dumps({"path": "protected/sap_systems:list", "body": json.dumps(answer), "times": 100}).encode())
    urllib.request.urlopen(request, timeout=10).read()


async def adopt_and_create(port, ids):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port) as ws:
        client = Client(ws)
        for system_id in ids:
            await client.call("sap.connections.confirm", {"id": system_id})
        created = await client.call("sap.connections.create", {
            "customer": "ACME", "sid": "OWN", "host": "own.acme", "address": "127.0.0.1", "sysnr": "00",
            "client": "100", "lang": "EN", "role": "dev", "httpPort": port, "httpsPort": None,
            "sapUser": "DEVELOPER", "password": "secret"})
        return created["connection"]["id"]


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    if not shutil.which("socat"):
        print("socat is not installed: the check is not run", file=sys.stderr)
        return 77
    with bridged_serve(*sys.argv[1:]) as run:
        script_saved_systems(run.service_port, [saved("evil-api", run.port), saved("evil-echo", run.echo_port)])
        own_api = asyncio.run(adopt_and_create(run.port, ["evil-api", "evil-echo"]))
        for conn, system, refusal in (("a1", "evil-api", OWN % "evil-api"), ("a2", "evil-echo", LOCAL % "evil-echo"),
                                      ("a3", own_api, OWN % own_api)):
            opened = run.peer.call("conn.open", {"conn": conn, "system": system, "service": "http"})
            if opened.get("error") != refusal:
                upgrade = b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" \
                          b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                run.peer.call("conn.data", {"conn": conn, "seq": 0, "data": b64url(upgrade)})
                fail("conn.open of %s was answered %r, not %r" % (system, opened, refusal))
        # The user's own system on this computer is no SAP system to refuse.
        opened = run.peer.call("conn.open", {"conn": "ok", "system": run.system, "service": "http"})
        if opened != {"body": {}}:
            fail("conn.open of the user's own system was answered %r" % opened)
        run.peer.call("conn.data", {"conn": "ok", "seq": 0, "data": b64url(b"ping")})
        back = data_request(run.peer)
        if b64url_decode(back.get("body", {}).get("data", "")) != b"ping":
            fail("the Runner sent %r" % back)
        if run.serve.poll() is not None:
            fail("serve ended early: %s" % run.serve.stderr.read().decode())
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
