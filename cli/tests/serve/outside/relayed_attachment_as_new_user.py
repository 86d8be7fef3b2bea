#!/usr/bin/env python3
"""A photo sent from another Device, tried as a new user would.

Starts a scripted Messages API and the fake relay as a program with another
Device of the identity on its command input, then `zelto serve --ready-stdout
--port 0` on a fresh data folder syncing through that relay. Over /ws it
creates the identity, connects Anthropic to the scripted server and makes a
bot hosted here. The other Device then reads the identity's keys, publishes
itself, uploads a PNG as an attachment file, a chat blob holding a user
message that names it, and a signed job for the bot. The checks:

- the turn fetched the file from the relay: the model's request holds the
  image block and the "[Attached: …]" text naming the copy in the bot's
  working folder, a copy equal to the file;
- files.path then answers the stored file without a relay call;
- the reply's push notice reaches the relay, and the other Device opens it
  with the account key: the bot's name, the reply, the chat.

    relayed_attachment_as_new_user.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM
"""
import asyncio
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Exits with 77 when python3-websockets is missing.
from attachment_turn_as_new_user import check_model_request, png_file  # noqa: E402
from bot_turn_as_new_user import Client, ScriptedMessages, fail, text_reply, websockets  # noqa: E402
from relay_peer import Peer, b64url  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402

REPLY = "A small picture."
ATTACHMENT_ID = "att-from-laptop01"


async def wait_for(what, ready, seconds):
    deadline = time.monotonic() + seconds
    while not ready():
        if time.monotonic() > deadline:
            fail("no %s within %d s" % (what, seconds))
        await asyncio.sleep(0.05)


async def wait_for_device(client, device_id, seconds):
    """Until a roster.changed or snapshot event (the first load of the relay's
    blobs ends with one) lists the Device: its machine blob applied, so this
    Runner counts it as a machine of the identity."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            fail("the roster did not gain the other Device within %d s" % seconds)
        message = await client.read(left)
        listing = message.get("event") in ("roster.changed", "snapshot")
        devices = message.get("data", {}).get("devices", []) if listing else []
        if any(device.get("id") == device_id for device in devices):
            return


async def talk(port, server, peer, home, photo):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server.url})
        created = await client.call("bots.create", {
            "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
            "runner_id": identity["device_id"]})
        chat_id = created["chat_id"]
        bot_id = created["bot"]["id"]

        joined = peer.ask("join", home=home, name="Laptop")
        if joined["runner"] != identity["device_id"]:
            fail("machine.json names another Device: %r" % joined)
        await wait_for_device(client, joined["peer"], 20)
        attachment = {"id": ATTACHMENT_ID, "name": "photo.png", "mime": "image/png", "size": len(photo),
                      "width": 3, "height": 2}
        peer.ask("file", id=ATTACHMENT_ID, data=b64url(photo))
        now = time.time()
        message = {"id": "msg-from-laptop", "chat_id": chat_id, "author": {"kind": "you"},
                   "body": {"kind": "text", "text": "What is this?", "attachments": [attachment]},
                   "state": {"kind": "complete"}, "created_at": now}
        peer.ask("chat", blob={"op": "upsert", "message": message})
        peer.ask("job", job={"id": "job-from-laptop", "chat_id": chat_id, "bot_id": bot_id, "kind": "message",
                             "trigger_message_id": message["id"], "requested_by": "", "created_at": now})

        await wait_for("request to the model", lambda: server.bodies, 60)
        await wait_for("reply pushed", lambda: peer.ask("pushes", count=0)["notices"], 30)
        reads = peer.routes("GET /v1/files/")
        answered = await client.call("files.path", {"attachment": attachment})
        if peer.routes("GET /v1/files/") != reads:
            fail("files.path called the relay again: %r, then %r" % (reads, peer.routes("GET /v1/files/")))
        return attachment, answered["path"], chat_id, reads


def check(bodies, attachment, path, photo, home, reads):
    if len(reads) != 1:
        fail("the relay served the file %d times, not once" % len(reads))
    if path != os.path.join(home, "files", attachment["id"]):
        fail("files.path answered %r" % path)
    with open(path, "rb") as stored:
        if stored.read() != photo:
            fail("the stored file differs from the one uploaded")
    check_model_request(bodies[0], "the model's request", attachment, photo)

def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, relay_program = sys.argv[1], sys.argv[2]
    server = ScriptedMessages([text_reply(REPLY)])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server.url = "http://127.0.0.1:%d" % server.server_address[1]
    peer = Peer(relay_program)
    photo = png_file(3, 2)
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        serve, port = start_serve(program, home, serve_environment(root, ZELTO_RELAY_URL=peer.url))
        try:
            attachment, path, chat_id, reads = asyncio.run(talk(port, server, peer, home, photo))
            check(server.bodies, attachment, path, photo, home, reads)
            notices = peer.ask("pushes", count=1)["notices"]
            if notices != [{"title": "Ada", "body": REPLY, "chat_id": chat_id}]:
                fail("the pushed notices open to %r" % notices)
        finally:
            stop(serve)
            peer.close()
            server.shutdown()
    print("ok")


if __name__ == "__main__":
    main()
