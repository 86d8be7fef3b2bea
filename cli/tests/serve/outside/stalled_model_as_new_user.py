#!/usr/bin/env python3
"""A model that goes silent mid-reply, tried against a real serve through a scripted Messages API.

Serve runs with its stall limit cut to two seconds (ZELTO_REPLY_STALL_SECONDS,
which exists for tests). The server answers two turns:

- the first with the response's headers and then nothing, the connection
  held open;
- the second with the start of a text reply and then nothing.

Each bot message fails with the stall's text, the second keeping the text
that came before the silence, and the chat still answers a third turn.

    stalled_model_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import os
import sys
import tempfile
import threading

from bot_turn_as_new_user import (Client, Handler, ScriptedMessages, create_bot, fail, program_argument, sse,
                                  text_reply)
from serve_process import serve_environment, start_serve, stop

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

STALLED = "The provider sent nothing for 2 seconds, so the reply was ended."
HEADERS_ONLY = "headers only"
HALF_A_THOUGHT = "Half a thought"
TEXT_THEN_NOTHING = "text then nothing"


class SilentHandler(Handler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        with self.server.lock:
            reply = self.server.replies.pop(0) if self.server.replies else None
            self.server.requests += 1
        if reply not in (HEADERS_ONLY, TEXT_THEN_NOTHING):
            self.answer(200, "text/event-stream", reply or text_reply("unscripted"))
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        if reply == TEXT_THEN_NOTHING:
            data = (sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 5}}}) +
                    sse("content_block_start", {"type": "content_block_start", "index": 0,
                                                "content_block": {"type": "text", "text": ""}}) +
                    sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                                "delta": {"type": "text_delta", "text": HALF_A_THOUGHT}})).encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
        # Silent until serve gives up on the connection.
        try:
            while self.rfile.read(1):
                pass
        except (ConnectionResetError, OSError):
            pass
        self.close_connection = True


class Server(ScriptedMessages):
    def __init__(self, replies):
        super().__init__(replies)
        self.RequestHandlerClass = SilentHandler
        self.requests = 0


async def talk(port, server_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        chat_id = await create_bot(client, server_url)
        for number, text in enumerate(["Think.", "Think again.", "Say hello."], start=1):
            await client.call("chats.send", {"chat_id": chat_id, "text": text})
            await client.wait_for_finished_jobs(number)
        return (await client.call("chats.messages", {"chat_id": chat_id}))["messages"]


def bot_messages(messages):
    return [message for message in messages if (message.get("author") or {}).get("kind") == "bot"]


def text_of(message):
    body = message.get("body") or {}
    return body.get("text") or ""


def check(messages, requests):
    replies = bot_messages(messages)
    if len(replies) != 3:
        fail("the chat holds %d bot messages, not 3: %r" % (len(replies), messages))
    errors = [(reply.get("state") or {}).get("error") for reply in replies]
    if errors[0] != STALLED or errors[1] != STALLED:
        fail("the silent replies did not fail with the stall's text: %r" % errors)
    if HALF_A_THOUGHT not in text_of(replies[1]):
        fail("the reply that went silent lost its text: %r" % replies[1])
    if "Hello." not in text_of(replies[2]) or errors[2]:
        fail("the chat did not answer after the silences: %r" % replies[2])
    if requests != 3:
        fail("the server got %d requests, not 3: a stalled reply was sent again" % requests)


def main():
    program = program_argument(__doc__)
    server = Server([HEADERS_ONLY, TEXT_THEN_NOTHING, text_reply("Hello.")])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as root:
        environment = serve_environment(root, ZELTO_REPLY_STALL_SECONDS="2")
        serve, port = start_serve(program, os.path.join(root, "home"), environment)
        try:
            messages = asyncio.run(talk(port, server_url))
        finally:
            stop(serve)
            server.shutdown()
    check(messages, server.requests)
    print("ok")


if __name__ == "__main__":
    main()
