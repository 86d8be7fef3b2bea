#!/usr/bin/env python3
"""An image sent by path, tried as a new user would, against a scripted Messages API.

Starts a python3 Messages-API server on 127.0.0.1 that records every request,
then `zelto serve --ready-stdout --port 0` on a fresh data folder. Over /ws
it creates the identity, connects Anthropic to the scripted server, makes a
bot and sends it a PNG by its path, then a second message. The checks:

- chats.send answers the stored attachment: an "att-" id, image/png, the
  size and the pixel size, and the file sits in the files folder;
- the model's request holds the image block and the "[Attached: …]" text
  naming {work}/attachments/{id}/photo.png, a copy equal to the file;
- the second turn finds files/{id}.inline.json and does not prepare the
  image again (the cache file is not rewritten).

    attachment_turn_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import base64
import os
import struct
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Exits with 77 when python3-websockets is missing.
from bot_turn_as_new_user import Client, ScriptedMessages, fail, text_reply, websockets  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402


def png_file(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 40 % 256, y * 60 % 256, 90))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def user_blocks(body):
    return [block for message in body.get("messages", []) if message.get("role") == "user"
            and isinstance(message.get("content"), list) for block in message["content"]]


async def talk(port, server_url, photo_path, home):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server_url})
        created = await client.call("bots.create", {
            "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
            "runner_id": identity["device_id"]})
        chat_id = created["chat_id"]
        sent = await client.call("chats.send", {"chat_id": chat_id, "text": "What is this?",
                                                "attachments": [{"path": photo_path}]})
        attachments = sent["message"]["body"].get("attachments", [])
        if len(attachments) != 1:
            fail("the message carries %r" % attachments)
        await client.wait_for_finished_jobs(1)
        cache = os.path.join(home, "files", attachments[0]["id"] + ".inline.json")
        if not os.path.isfile(cache):
            fail("no kept image after the first turn")
        kept = os.stat(cache).st_mtime_ns
        await client.call("chats.send", {"chat_id": chat_id, "text": "And now?"})
        await client.wait_for_finished_jobs(2)
        if os.stat(cache).st_mtime_ns != kept:
            fail("the second turn prepared the image again")
        return attachments[0]


def check_model_request(body, name, attachment, photo):
    """The model's request shows the PNG as an image block and names its copy
    in the bot's working folder, a copy equal to the file."""
    blocks = user_blocks(body)
    images = [b for b in blocks if b.get("type") == "image"]
    if not any(b.get("source", {}).get("media_type") == "image/png" and
               base64.b64decode(b["source"]["data"]) == photo for b in images):
        fail("%s holds no image block of the PNG: %r" % (name, images))
    texts = [b.get("text", "") for b in blocks if b.get("type") == "text"]
    attached = [t for t in texts if t.startswith("[Attached: photo.png (image/png, %d B) at " % len(photo))]
    if not attached:
        fail("%s has no [Attached: …] text: %r" % (name, texts))
    copy = attached[0][attached[0].index(" at ") + 4:-1]
    if not copy.endswith("/attachments/%s/photo.png" % attachment["id"]):
        fail("the copy is at %r" % copy)
    with open(copy, "rb") as copied:
        if copied.read() != photo:
            fail("the workspace copy differs from the file sent")


def check(bodies, attachment, photo, home):
    if not attachment["id"].startswith("att-") or attachment["mime"] != "image/png":
        fail("unexpected attachment %r" % attachment)
    if (attachment["size"], attachment.get("width"), attachment.get("height")) != (len(photo), 3, 2):
        fail("unexpected size in %r" % attachment)
    with open(os.path.join(home, "files", attachment["id"]), "rb") as stored:
        if stored.read() != photo:
            fail("the stored file differs from the one sent")
    if len(bodies) != 2:
        fail("the server got %d requests, not 2" % len(bodies))
    for index, body in enumerate(bodies):
        check_model_request(body, "request %d" % index, attachment, photo)

def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program = sys.argv[1]
    server = ScriptedMessages([text_reply("A small picture."), text_reply("Still the picture.")])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    photo = png_file(3, 2)
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        photo_path = os.path.join(root, "photo.png")
        with open(photo_path, "wb") as out:
            out.write(photo)
        serve, port = start_serve(program, home, serve_environment(root))
        try:
            attachment = asyncio.run(talk(port, server_url, photo_path, home))
            check(server.bodies, attachment, photo, home)
        finally:
            stop(serve)
            server.shutdown()
    print("ok")


if __name__ == "__main__":
    main()
