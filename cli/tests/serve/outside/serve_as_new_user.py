#!/usr/bin/env python3
"""`zelto serve` tried as a new user would, with a real WebSocket client.

Starts `zelto serve --ready-stdout --port 0` on a fresh data folder, reads the
port from the readiness line and talks to /ws with python3-websockets; curl
checks that a GET /ws without a valid handshake is answered 400.

    serve_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def start_serve(program, home, *extra):
    return subprocess.Popen(
        [program, "serve", "--ready-stdout", "--port", "0", "--home", home, *extra],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env={"ZELTO_STORE_WORKER_CHECK": "abort", **os.environ, "NO_COLOR": "1", "ZELTO_MODELS_FETCH": "0",
             "ZELTO_MARKETPLACE_FETCH": "0"})


def read_ready_port(serve):
    line = serve.stdout.readline().decode()
    try:
        ready = json.loads(line)
    except ValueError:
        fail("readiness line is not JSON: %r (stderr: %s)" % (line, serve.stderr.read().decode()))
    if line != '{"event":"ready","port":%d}\n' % ready.get("port", -1) or ready["port"] <= 0:
        fail("unexpected readiness line %r" % line)
    return ready["port"]


async def call(socket, request_id, method, params=None):
    await socket.send(json.dumps({"id": request_id, "method": method, "params": params}))
    while True:
        reply = json.loads(await asyncio.wait_for(socket.recv(), 10))
        if "event" in reply:
            continue
        if reply.get("id") != request_id:
            fail("reply for another id: %r" % reply)
        return reply


async def talk(port):
    url = "ws://127.0.0.1:%d/ws" % port
    # The client connects the moment it has read the line.
    async with websockets.connect(url) as socket:
        hello = await call(socket, 1, "hello", {"anything": True})
        result = hello.get("result")
        if not isinstance(result, dict) or result.get("version") != "0.1.9" or len(result) != 8:
            fail("hello answered %r" % hello)
        if result.get("has_identity") is not False or result.get("is_identity_device") is not False:
            fail("a fresh data folder has no identity: %r" % result)

        bootstrap = await call(socket, "two", "bootstrap")
        snapshot = bootstrap.get("result")
        if not isinstance(snapshot, dict) or "error" in bootstrap:
            fail("bootstrap answered %r" % bootstrap)

        created = await call(socket, 3, "identity.create", {"device_name": "Ann"})
        identity = created.get("result")
        if (not isinstance(identity, dict) or not identity.get("device_id")
                or len(str(identity.get("phrase", "")).split(" ")) != 13):
            fail("identity.create answered %r" % created)

        unknown = await call(socket, 4, "no.such")
        if unknown != {"error": {"message": "unknown method no.such"}, "id": 4}:
            fail("no.such answered %r" % unknown)

        # The connection is still usable after an unknown method, and the
        # Device now has its identity.
        again = await call(socket, 5, "hello")
        if again.get("result", {}).get("has_identity") is not True:
            fail("hello after identity.create answered %r" % again)

    try:
        async with websockets.connect(url, origin="https://example.com"):
            fail("a connection from https://example.com was accepted")
    except websockets.exceptions.InvalidStatusCode as refused:
        if refused.status_code != 403:
            fail("https://example.com was refused with %d, not 403" % refused.status_code)

    async with websockets.connect(url, origin="http://localhost:5173") as socket:
        if "result" not in await call(socket, 5, "hello"):
            fail("a loopback origin was not served")


def check_broken_handshake(port):
    curl = shutil.which("curl")
    if not curl:
        print("curl not found: the broken handshake check is not run", file=sys.stderr)
        return
    status = subprocess.run(
        [curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
         "http://127.0.0.1:%d/ws" % port],
        capture_output=True, text=True).stdout
    if status != "400":
        fail("GET /ws without a handshake answered %r, not 400" % status)
    # Upgrade headers but no key.
    status = subprocess.run(
        [curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
         "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13",
         "http://127.0.0.1:%d/ws" % port],
        capture_output=True, text=True).stdout
    if status != "400":
        fail("GET /ws without a key answered %r, not 400" % status)


def stop(serve):
    if serve.poll() is None:
        serve.terminate()
        try:
            serve.wait(10)
        except subprocess.TimeoutExpired:
            serve.kill()
            serve.wait()


def check_missing_parent(program, root):
    # A pid no process has: the watcher's first look, one second in, stops serve.
    # A sanitizer build starts and stops serve several times slower; the
    # one-second look stays the lower bound.
    slowdown = 10 if os.environ.get("ZELTO_SANITIZE") else 1
    home = os.path.join(root, "orphan")
    started = time.monotonic()
    serve = start_serve(program, home, "--parent-pid", "4194304")
    try:
        read_ready_port(serve)
        code = serve.wait(10 * slowdown)
    except subprocess.TimeoutExpired:
        fail("serve with a missing parent is still running after %d s" % (10 * slowdown))
    finally:
        stop(serve)
    elapsed = time.monotonic() - started
    stderr = serve.stderr.read().decode()
    if code != 0:
        fail("serve with a missing parent exited %d: %s" % (code, stderr))
    if "parent exited; stopping" not in stderr or "pid=4194304" not in stderr:
        fail("no parent-exit log line: %r" % stderr)
    if not 0.8 <= elapsed <= 5 * slowdown:
        fail("serve with a missing parent stopped after %.2f s" % elapsed)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="zelto-serve-") as root:
        home = os.path.join(root, "home")
        serve = start_serve(program, home)
        try:
            port = read_ready_port(serve)
            asyncio.run(talk(port))
            check_broken_handshake(port)
            if serve.poll() is not None:
                fail("serve ended early: %s" % serve.stderr.read().decode())
        finally:
            stop(serve)
        check_missing_parent(program, root)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
