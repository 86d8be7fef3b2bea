#!/usr/bin/env python3
"""The SAP methods of `zelto serve` tried as a new user would.

Starts the fake SAP service and `zelto serve --ready-stdout --port 0` on a
fresh data folder with SAP_GATEWAY_URL at the fake, then over /ws with
python3-websockets signs in with the fake's code, picks the organization,
creates a SAP system with a password, connects it again and removes it. A
second serve on the same folder then shows its background task registering
and reporting this computer on its own, and the person signs out.

    sap_as_new_user.py ZELTO_PROGRAM FAKE_SAP_SERVICE
"""
import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

from serve_process import serve_environment, start_serve, stop

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

SIGN_IN_CODE = "123456"
PASSWORD = 'pa"ss\\wörd'
NEW_SYSTEM = {"customer": "ACME", "sid": "S4H", "host": "s4h.acme", "address": "127.0.0.1", "sysnr": "00",
              "client": "100", "lang": "EN", "role": "dev", "httpPort": None, "httpsPort": None,
              "sapUser": "DEVELOPER", "password": PASSWORD}


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


class Client:
    def __init__(self, socket):
        self.socket = socket
        self.events = []
        self.next_id = 1

    async def call(self, method, params=None):
        request_id = self.next_id
        self.next_id += 1
        await self.socket.send(json.dumps({"id": request_id, "method": method, "params": params}))
        while True:
            reply = json.loads(await asyncio.wait_for(self.socket.recv(), 20))
            if "event" in reply:
                self.events.append(reply)
                continue
            if reply.get("id") != request_id:
                fail("reply for another id: %r" % reply)
            if "error" in reply:
                fail("%s answered %r" % (method, reply))
            return reply["result"]

    async def drain(self, seconds):
        # Events that arrive after the replies they belong to.
        try:
            while True:
                reply = json.loads(await asyncio.wait_for(self.socket.recv(), seconds))
                if "event" in reply:
                    self.events.append(reply)
        except asyncio.TimeoutError:
            pass

    def take_sap_events(self):
        found = [e for e in self.events if e.get("event") == "sap.changed"]
        self.events = []
        return found


class Service:
    """The fake SAP service's request log and what it opened."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d/control/" % port
        self.seen = 0

    def get(self, what):
        with urllib.request.urlopen(self.base + what, timeout=10) as answer:
            return json.loads(answer.read())

    def new_calls(self):
        paths = []
        log = self.get("log")
        for entry in log[self.seen:]:
            try:
                paths.append(json.loads(entry["body"]).get("path", ""))
            except ValueError:
                paths.append("")
        self.seen = len(log)
        return [p for p in paths if p not in ("protected/sap_systems:list", "protected/users:viewer")]

    def wait_for_call(self, path, seconds):
        """The calls up to the first `path`, which the background task makes on its own."""
        deadline = time.monotonic() + seconds
        calls = []
        while time.monotonic() < deadline:
            calls += self.new_calls()
            if path in calls:
                return calls
            time.sleep(0.05)
        fail("no %s within %d s; the calls were %r" % (path, seconds, calls))


async def connect_and_remove(client, service):
    service.new_calls()
    created = await client.call("sap.connections.create", NEW_SYSTEM)
    calls = service.new_calls()
    if calls != ["protected/sap_systems:create", "protected/sap_devices:confirmSystems",
                 "protected/sap:sealingKey", "protected/sap:connect"]:
        fail("sap.connections.create called %r" % calls)
    connection = created.get("connection") or {}
    if connection.get("connected") is not True or "reach" not in connection or connection.get("sapUser") != "DEVELOPER":
        fail("sap.connections.create answered %r" % created)
    await client.drain(0.5)
    if len(client.take_sap_events()) != 1:
        fail("sap.connections.create did not send one sap.changed")

    again = await client.call("sap.connections.connect",
                              {"id": connection["id"], "sapUser": "ANN", "password": "second", "lang": " de "})
    calls = service.new_calls()
    if calls != ["protected/sap_systems:update", "protected/sap:sealingKey", "protected/sap:connect"]:
        fail("sap.connections.connect called %r" % calls)
    if again.get("connection", {}).get("lang") != "DE" or again["connection"].get("sapUser") != "ANN":
        fail("sap.connections.connect answered %r" % again)
    opened = service.get("opened")
    expected = [json.dumps({"sapUser": "DEVELOPER", "sapPassword": PASSWORD}, ensure_ascii=False, separators=(",", ":")),
                '{"sapUser":"ANN","sapPassword":"second"}']
    if [o.get("plaintext") for o in opened] != expected or any(o.get("systemId") != connection["id"] for o in opened):
        fail("the gateway opened %r" % opened)

    if await client.call("sap.connections.remove", {"id": connection["id"]}) != {}:
        fail("sap.connections.remove did not answer {}")
    await client.drain(0.5)
    if len(client.take_sap_events()) != 2:
        fail("sap.connections.connect and remove did not send one sap.changed each")
    after = await client.call("sap.state")
    if after.get("connections") != []:
        fail("sap.state after the removal is %r" % after)


async def talk(port, service):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port) as socket:
        client = Client(socket)
        state = await client.call("sap.state")
        if (state.get("signedIn") is not False or state.get("gateway") != "reachable"
                or state.get("machine") is not None or state.get("vpn") != "unknown"
                or state.get("vpnCheckedAt", 0) % 1000 != 0 or state.get("vpnCheckedAt", 0) <= 0):
            fail("a fresh folder's sap.state is %r" % state)
        # The background task's first cycle runs beside that call and may
        # find this computer's VPN adapters before the status stored them.
        await client.drain(0.5)
        client.take_sap_events()

        if await client.call("sap.signIn.start", {"email": "ann@example.test"}) != {}:
            fail("sap.signIn.start did not answer {}")
        status = await client.call("sap.signIn.finish", {"email": "ann@example.test", "code": SIGN_IN_CODE})
        machine = status.get("machine") or {}
        if (status.get("signedIn") is not True or machine.get("registered") is not True
                or status.get("organization") != {"id": "o1", "name": "Acme"}
                or status.get("email") != "ann@example.test"):
            fail("sap.signIn.finish answered %r" % status)
        await client.drain(0.5)
        if client.take_sap_events():
            fail("sap.signIn.finish sent sap.changed")

        organizations = await client.call("sap.organizations")
        if organizations != {"organizations": [{"id": "o1", "name": "Acme"}], "selected": "o1"}:
            fail("sap.organizations answered %r" % organizations)
        selected = await client.call("sap.organization.select", {"id": "o1"})
        if selected.get("organization") != {"id": "o1", "name": "Acme"}:
            fail("sap.organization.select answered %r" % selected)
        await client.drain(0.5)
        events = client.take_sap_events()
        if len(events) != 1 or events[0]["data"].get("signedIn") is not True:
            fail("sap.organization.select sent %r" % events)

        await connect_and_remove(client, service)


async def talk_after_restart(port, service):
    """The first SAP call of a new serve starts the background task, whose
    first cycle registers this computer (no bridge is stored) and reports."""
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port) as socket:
        client = Client(socket)
        service.new_calls()
        state = await client.call("sap.state")
        if state.get("signedIn") is not True or state.get("organization") != {"id": "o1", "name": "Acme"}:
            fail("sap.state after a restart is %r" % state)
        calls = [c for c in service.wait_for_call("protected/sap_devices:status", 20) if c != "auth:signIn"]
        if calls != ["protected/sap_devices:register", "protected/sap_devices:confirmSystems",
                     "protected/sap_devices:status"]:
            fail("the background task called %r" % calls)

        if await client.call("sap.signOut") != {}:
            fail("sap.signOut did not answer {}")
        await client.drain(0.5)
        if len(client.take_sap_events()) != 1:
            fail("sap.signOut did not send one sap.changed")
        after = await client.call("sap.state")
        if after.get("signedIn") is not False or after.get("email") is not None or after.get("machine") is not None:
            fail("sap.state after signing out is %r" % after)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, fake = sys.argv[1], sys.argv[2]
    service = subprocess.Popen([sys.executable, fake], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        service_port = int(service.stdout.readline().decode().strip())
        with tempfile.TemporaryDirectory(prefix="zelto-sap-") as root:
            home = os.path.join(root, "home")
            env = serve_environment(root, SAP_GATEWAY_URL="http://127.0.0.1:%d" % service_port)
            env.pop("XDG_CONFIG_HOME", None)
            service_control = Service(service_port)
            for step in (talk, talk_after_restart):
                serve, port = start_serve(program, home, env)
                try:
                    asyncio.run(step(port, service_control))
                    if serve.poll() is not None:
                        fail("serve ended early: %s" % serve.stderr.read().decode())
                    secrets = os.path.join(home, "sap", "secrets.json")
                    if os.path.exists(secrets) and re.search(r"refresh-[0-9]", open(secrets).read()):
                        fail("a refresh token is stored in the clear")
                    state_file = open(os.path.join(home, "sap", "state.json"), encoding="utf-8").read()
                    if "second" in state_file or "wörd" in state_file:
                        fail("sap/state.json holds a password")
                finally:
                    stop(serve)
    finally:
        stop(service)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
