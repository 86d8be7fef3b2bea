#!/usr/bin/env python3
"""The SAP methods of `zelto serve` tried as a new user would.

Starts the fake SAP service and `zelto serve --ready-stdout --port 0` on a
fresh data folder with SAP_GATEWAY_URL at the fake, then signs in with the
fake's code, picks the organization and signs out over /ws with
python3-websockets.

    sap_as_new_user.py ZELTO_PROGRAM FAKE_SAP_SERVICE
"""
import asyncio
import json
import os
import subprocess
import sys
import tempfile

from serve_process import serve_environment, start_serve, stop

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

SIGN_IN_CODE = "123456"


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


async def talk(port):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port) as socket:
        client = Client(socket)
        state = await client.call("sap.state")
        if (state.get("signedIn") is not False or state.get("gateway") != "reachable"
                or state.get("machine") is not None or state.get("vpn") != "unknown"
                or state.get("vpnCheckedAt", 0) % 1000 != 0 or state.get("vpnCheckedAt", 0) <= 0):
            fail("a fresh folder's sap.state is %r" % state)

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
            serve, port = start_serve(program, home, env)
            try:
                asyncio.run(talk(port))
                if serve.poll() is not None:
                    fail("serve ended early: %s" % serve.stderr.read().decode())
                secrets = os.path.join(home, "sap", "secrets.json")
                if os.path.exists(secrets) and "refresh-" in open(secrets).read():
                    fail("a refresh token is stored in the clear")
            finally:
                stop(serve)
    finally:
        stop(service)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
