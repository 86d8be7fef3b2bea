#!/usr/bin/env python3
"""A bot's reply while this Device's disk fills up, tried as a user whose
disk fills up would.

In a mount namespace of its own (unshare as an unprivileged user; without
one the check is not run) the data folder lies on a small tmpfs. A scripted
Messages API streams a reply with no sentence end, so that nothing of it is
stored while it streams, and holds the rest until a file has filled the
tmpfs. Then:

- the client sees the reply failed with the disk's error text before the
  turn's job.finished, and `hello` names the full disk;
- serve is stopped while the disk is still full, the file goes and serve
  starts again: the chat shows the bot's reply failed, not a question left
  without an answer.

    reply_full_disk_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Exits with 77 when python3-websockets is missing.
from bot_turn_as_new_user import Client, create_bot, fail, sse, websockets  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402
from sync_full_disk_as_new_user import fill, in_own_mount_namespace, unmount  # noqa: E402

FIRST_PART = "Here is what I found so far"
DISK_FULL = "database or disk is full"
LEFT_UNFINISHED = "Zelto stopped before this reply was finished"


def held_reply():
    """The reply's two halves: text without a sentence end, then the end."""
    head = "".join([
        sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 30}}}),
        sse("content_block_start", {"type": "content_block_start", "index": 0,
                                    "content_block": {"type": "text", "text": ""}}),
        sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                    "delta": {"type": "text_delta", "text": FIRST_PART}}),
    ])
    tail = "".join([
        sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                    "delta": {"type": "text_delta", "text": " and a little more"}}),
        sse("content_block_stop", {"type": "content_block_stop", "index": 0}),
        sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn"},
                              "usage": {"output_tokens": 4}}),
        sse("message_stop", {"type": "message_stop"}),
    ])
    return head.encode(), tail.encode()


class HeldMessages(http.server.ThreadingHTTPServer):
    def __init__(self):
        super().__init__(("127.0.0.1", 0), HeldHandler)
        self.asked = threading.Event()
        self.go_on = threading.Event()


class HeldHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b'{"data":[]}' if self.path == "/v1/models" else b'{"error":"not found"}'
        self.send_response(200 if self.path == "/v1/models" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        head, tail = held_reply()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(head) + len(tail)))
        self.end_headers()
        self.wfile.write(head)
        self.wfile.flush()
        self.server.asked.set()
        self.server.go_on.wait(60)
        self.wfile.write(tail)
        self.wfile.flush()


async def connect(port):
    return await websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None)


async def first_serve(port, server, server_url, filler):
    """Sets the bot up, sends it a message and fills the disk mid-reply; gives the chat."""
    socket = await connect(port)
    try:
        client = Client(socket)
        chat_id = await create_bot(client, server_url)
        await client.call("chats.send", {"chat_id": chat_id, "text": "What did you find?"})
        if not await asyncio.get_running_loop().run_in_executor(None, server.asked.wait, 30):
            fail("the bot's turn never asked the model")
        fill(filler)
        server.go_on.set()
        shown = None
        while client.finished_jobs == 0:
            event = await client.read(60)
            if event.get("event") not in ("message.added", "message.updated"):
                continue
            message = event.get("data", {}).get("message", {})
            if message.get("author", {}).get("kind") == "bot":
                shown = message
        if shown is None:
            fail("the turn finished and no client was shown its reply")
        state = shown.get("state", {})
        if state.get("kind") != "failed" or DISK_FULL not in state.get("error", ""):
            fail("the reply the disk refused was shown as %r" % state)
        if FIRST_PART not in shown.get("body", {}).get("text", ""):
            fail("the reply the disk refused was shown without its text: %r" % shown.get("body"))
        hello = await client.call("hello")
        if DISK_FULL not in (hello.get("relay_error") or {}).get("message", ""):
            fail("hello does not name the full disk: %r" % hello.get("relay_error"))
        return chat_id
    finally:
        await socket.close()


async def bot_states(port, chat_id, seconds):
    """The states of the chat's bot messages once there is one, within `seconds`."""
    deadline = time.monotonic() + seconds
    socket = await connect(port)
    try:
        client = Client(socket)
        while True:
            page = await client.call("chats.messages", {"chat_id": chat_id, "limit": 50})
            states = [m["state"] for m in page["messages"] if m.get("author", {}).get("kind") == "bot"]
            if states or time.monotonic() > deadline:
                return states
            await asyncio.sleep(0.3)
    finally:
        await socket.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if not in_own_mount_namespace():
        print("no mount namespace of its own: the check is not run", file=sys.stderr)
        sys.exit(77)
    program = sys.argv[1]
    server = HeldMessages()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        os.mkdir(home)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", home]).returncode != 0:
            print("no tmpfs to fill: the check is not run", file=sys.stderr)
            sys.exit(77)
        environment = serve_environment(root)
        filler = os.path.join(home, "filler")
        serve = None
        try:
            with open(os.path.join(root, "serve.log"), "wb") as log:
                serve, port = start_serve(program, home, environment, stderr=log)
                chat_id = asyncio.run(first_serve(port, server, server_url, filler))
                # Serve ends while the disk is still full.
                stop(serve)
                os.remove(filler)
                serve, port = start_serve(program, home, environment, stderr=log)
            states = asyncio.run(bot_states(port, chat_id, 20))
            if states != [{"kind": "failed", "error": LEFT_UNFINISHED}]:
                fail("after the restart the chat's bot messages are %r, not the reply shown failed" % states)
        finally:
            if serve is not None:
                stop(serve)
            server.shutdown()
            unmount(home)
    print("ok")


if __name__ == "__main__":
    main()
