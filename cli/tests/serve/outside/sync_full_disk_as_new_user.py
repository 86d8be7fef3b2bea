#!/usr/bin/env python3
"""Messages from another Device while this Device's disk is full, tried as a
user whose disk fills up would.

In a mount namespace of its own (unshare as an unprivileged user; without
one the check is not run) the data folder lies on a small tmpfs. The fake
relay as a program carries another Device of the identity. Once the Device
has joined and its first message is in, a file fills the tmpfs; the other
Device sends 20 messages, and serve's log says why it cannot store them.

- kill -9 while the disk is full: serve starts again on the full folder;
- the file goes, the other Device sends one more message, and every
  message is in the chat within the back-off's first steps (2 + 4 + 8 + 16
  + 32 s plus a second of jitter each), none twice;
- serve's log, and `zelto status` and `zelto doctor` run beside serve,
  said "Cannot store what arrives from your other Devices" while the disk
  was full, and `zelto status` says nothing of it afterwards.

    sync_full_disk_as_new_user.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM
"""
import asyncio
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Exits with 77 when python3-websockets is missing.
from bot_turn_as_new_user import Client, fail, websockets  # noqa: E402
from relay_peer import Peer  # noqa: E402
from relayed_attachment_as_new_user import wait_for_device  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402

CHAT_ID = "chat-from-laptop"
WHILE_FULL = 20
# The back-off's first five steps with their jitter, and time to apply.
ARRIVAL_LIMIT = 2 + 4 + 8 + 16 + 32 + 5 + 10
CANNOT_STORE = "Cannot store what arrives from your other Devices"
IN_NAMESPACE = "ZELTO_CHECK_IN_MOUNT_NAMESPACE"


def unmount(folder):
    """Unmounts the small disk; a process serve started (its keeper) may
    still be ending and hold the folder for a moment after serve is gone."""
    for _ in range(50):
        if subprocess.run(["umount", folder], stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.1)
    subprocess.run(["umount", "-l", folder])


def in_own_mount_namespace():
    """Runs this script again in a user and mount namespace of its own; false
    when the system allows none."""
    if os.environ.get(IN_NAMESPACE):
        return True
    unshare = shutil.which("unshare")
    if unshare is None:
        return False
    probe = subprocess.run([unshare, "-rm", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return False
    again = subprocess.run([unshare, "-rm", sys.executable] + sys.argv, env={**os.environ, IN_NAMESPACE: "1"})
    sys.exit(again.returncode)


def message(index, now):
    return {"id": "msg-%02d" % index, "chat_id": CHAT_ID, "author": {"kind": "you"},
            "body": {"kind": "text", "text": "message %d" % index}, "state": {"kind": "complete"},
            "created_at": now + index / 1000}


def fill(path):
    """Writes `path` until the file system has no room left."""
    block = b"\0" * 65536
    with open(path, "wb") as filler:
        try:
            while True:
                filler.write(block)
                filler.flush()
        except OSError:
            pass


async def connect(port):
    return await websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None)


async def message_ids(client):
    page = await client.call("chats.messages", {"chat_id": CHAT_ID, "limit": 200})
    return [m["id"] for m in page["messages"]]


async def wait_for_ids(port, wanted, seconds):
    deadline = time.monotonic() + seconds
    socket = await connect(port)
    try:
        client = Client(socket)
        while True:
            try:
                ids = await message_ids(client)
            except SystemExit:
                ids = []
            if sorted(ids) == sorted(wanted):
                if len(ids) != len(set(ids)):
                    fail("a message is in the chat twice: %r" % ids)
                return
            if time.monotonic() > deadline:
                fail("after %d s the chat holds %d of %d messages: %r" % (seconds, len(ids), len(wanted), ids))
            await asyncio.sleep(0.5)
    finally:
        await socket.close()


async def create_identity_and_join(port, peer, home):
    """The identity, and the other Device joined and listed in the roster, so
    that its messages come after its machine blob is applied."""
    socket = await connect(port)
    try:
        client = Client(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        joined = peer.ask("join", home=home, name="Laptop")
        if joined["runner"] != identity["device_id"]:
            fail("machine.json names another Device: %r" % joined)
        await wait_for_device(client, joined["peer"], 20)
    finally:
        await socket.close()


def status_error(program, home, environment):
    ran = subprocess.run([program, "status", "--home", home], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=environment, timeout=60)
    if ran.returncode != 0:
        return "status exited with %d: %s" % (ran.returncode, ran.stderr.decode())
    error = json.loads(ran.stdout.decode() or "{}").get("relay_error")
    return error.get("message", "") if error else ""


def doctor_output(program, home, environment):
    ran = subprocess.run([program, "doctor", "--home", home], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=environment, timeout=60)
    return ran.stdout.decode()


def wait_for_log(log_path, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(log_path, "rb") as log:
            if text.encode() in log.read():
                return
        time.sleep(0.2)
    fail("serve's log never said %r" % text)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if not in_own_mount_namespace():
        print("no mount namespace of its own: the check is not run", file=sys.stderr)
        sys.exit(77)
    program, relay_program = sys.argv[1], sys.argv[2]
    peer = Peer(relay_program)
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        os.mkdir(home)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", home])
        if mounted.returncode != 0:
            print("no tmpfs to fill: the check is not run", file=sys.stderr)
            sys.exit(77)
        # The log stays off the small file system, so that it can tell.
        log_path = os.path.join(root, "serve.log")
        environment = serve_environment(root, ZELTO_RELAY_URL=peer.url)
        serve = None
        try:
            with open(log_path, "wb") as log:
                serve, port = start_serve(program, home, environment, stderr=log)
            asyncio.run(create_identity_and_join(port, peer, home))
            now = time.time()
            peer.ask("chat", blob={"op": "upsert", "message": message(0, now)})
            asyncio.run(wait_for_ids(port, ["msg-00"], 30))

            filler = os.path.join(home, "filler")
            fill(filler)
            for index in range(1, WHILE_FULL + 1):
                peer.ask("chat", blob={"op": "upsert", "message": message(index, now)})
            wait_for_log(log_path, CANNOT_STORE, 30)
            # A process of its own beside serve, whose one small write SQLite
            # may still fit into the log file it holds: the drive's room tells.
            if CANNOT_STORE not in status_error(program, home, environment):
                fail("`zelto status` beside serve does not say that what arrives cannot be stored")
            if "✘ store: " + CANNOT_STORE not in doctor_output(program, home, environment):
                fail("`zelto doctor` beside serve does not say that what arrives cannot be stored")

            # Killed while the disk is full, started again on the same folder.
            serve.send_signal(signal.SIGKILL)
            serve.wait()
            with open(log_path, "ab") as log:
                serve, port = start_serve(program, home, environment, stderr=log)
            time.sleep(3)
            os.remove(filler)
            peer.ask("chat", blob={"op": "upsert", "message": message(WHILE_FULL + 1, now)})
            asyncio.run(wait_for_ids(port, ["msg-%02d" % i for i in range(WHILE_FULL + 2)], ARRIVAL_LIMIT))
            if CANNOT_STORE in status_error(program, home, environment):
                fail("`zelto status` still says that what arrives cannot be stored")
        finally:
            if serve is not None:
                stop(serve)
            peer.close()
            unmount(home)
    print("ok")


if __name__ == "__main__":
    main()
