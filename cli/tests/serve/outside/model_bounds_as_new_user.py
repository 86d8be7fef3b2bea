#!/usr/bin/env python3
"""A hostile model's replies tried against a real serve, through a scripted Messages API.

The server streams, in order: an endless text reply (64 KiB deltas, never
ending, up to 100 MiB); a reply with an `ls` call whose `path` is 100,000
nested arrays; a plain text reply; and a last one that records its request.
The checks:

- the endless reply is ended by serve: the server's writes fail long before
  100 MiB, the bot's message fails with the bound's text, and serve's peak
  memory stays within 256 MiB;
- the nested call is not run: the model gets the refusal as its result;
- the chat's next turn sends the model its history and the user's message;
- a client held to the API's limits (64 MiB a message) still bootstraps and
  pages the chat, and no reply it gets passes 16 MiB.

    model_bounds_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import json
import os
import sys
import tempfile
import threading

from bot_turn_as_new_user import (Client, Handler, ScriptedMessages, create_bot, fail, program_argument, sse,
                                  text_reply, tool_call_reply)
from serve_process import serve_environment, start_serve, status_kib, stop

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

ENDLESS = "endless"
STREAM_LIMIT = 100 << 20
FRAME_LIMIT = 16 << 20
MESSAGE_LIMIT = 64 << 20
PEAK_LIMIT_KB = 256 << 10
TOO_DEEP = "This tool call was not run: its arguments nest deeper than 64 arrays or objects."
CUT_OFF = "The reply was cut off: its text and tool arguments passed 2 MiB."


class EndlessHandler(Handler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        if self.path == "/v1/messages":
            length = int(self.headers.get("Content-Length", "0"))
            body = json.loads(self.rfile.read(length))
            with self.server.lock:
                self.server.bodies.append(body)
                reply = self.server.replies.pop(0) if self.server.replies else None
            if reply == ENDLESS:
                self.stream_endlessly()
                return
            self.answer(200, "text/event-stream", reply or text_reply("unscripted"))
            return
        self.answer(404, "application/json", '{"error":"not found"}')

    def chunk(self, text):
        data = text.encode()
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def stream_endlessly(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        sent = 0
        try:
            self.chunk(sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 5}}}))
            self.chunk(sse("content_block_start", {"type": "content_block_start", "index": 0,
                                                   "content_block": {"type": "text", "text": ""}}))
            delta = sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                                "delta": {"type": "text_delta", "text": "x" * (64 << 10)}})
            while sent < STREAM_LIMIT:
                self.chunk(delta)
                sent += len(delta)
        except (BrokenPipeError, ConnectionResetError):
            pass
        with self.server.lock:
            self.server.streamed = sent
        self.close_connection = True


class Server(ScriptedMessages):
    def __init__(self, replies):
        super().__init__(replies)
        self.RequestHandlerClass = EndlessHandler
        self.streamed = None


def failed_error(message):
    state = message.get("state") or {}
    return state.get("error") if state.get("kind") == "failed" else None


async def first_client(port, server_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        chat_id = await create_bot(client, server_url)
        await client.call("chats.send", {"chat_id": chat_id, "text": "Say a lot."})
        await client.wait_for_finished_jobs(1)
        await client.call("chats.send", {"chat_id": chat_id, "text": "List the folder."})
        await client.wait_for_finished_jobs(2)
        await client.call("chats.send", {"chat_id": chat_id, "text": "zelto-last-words"})
        await client.wait_for_finished_jobs(3)
        return chat_id


async def limited_client(port, chat_id):
    """A client built to the API's limits: it must still bootstrap and page."""
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=MESSAGE_LIMIT) as socket:
        sizes = []
        async def call(request_id, method, params=None):
            await socket.send(json.dumps({"id": request_id, "method": method, "params": params}))
            while True:
                text = await asyncio.wait_for(socket.recv(), 60)
                sizes.append(len(text))
                reply = json.loads(text)
                if reply.get("id") == request_id and "event" not in reply:
                    if "error" in reply:
                        fail("%s answered %r" % (method, reply))
                    return reply["result"]
        snapshot = await call(1, "bootstrap")
        page = await call(2, "chats.messages", {"chat_id": chat_id})
        if max(sizes) > FRAME_LIMIT:
            fail("a reply of %d bytes passes the 16 MiB frame" % max(sizes))
        return snapshot, page


def check(server, chat_id, snapshot, page, peak):
    if server.streamed is None or server.streamed >= STREAM_LIMIT:
        fail("serve read the endless reply to its end (%r bytes)" % server.streamed)
    if peak > PEAK_LIMIT_KB:
        fail("serve peaked at %d KiB" % peak)
    messages = page["messages"]
    errors = [failed_error(message) for message in messages]
    if not any(CUT_OFF in (error or "") for error in errors):
        fail("no bot message failed with the bound's text: %r" % errors)
    if len(server.bodies) < 4:
        fail("the server got %d requests, not 4" % len(server.bodies))
    refused = json.dumps(server.bodies[2])
    if TOO_DEEP not in refused:
        fail("the nested call's result is not the refusal")
    last = json.dumps(server.bodies[3])
    if "zelto-last-words" not in last or "List the folder." not in last:
        fail("the last turn did not send the history and the user's message: %s" % last[:2000])
    if not any(chat.get("id") == chat_id for chat in snapshot.get("chats", [])):
        fail("the bootstrap does not show the chat")


def main():
    program = program_argument(__doc__)
    nested = "[" * 100000 + "]" * 100000
    deep_call = tool_call_reply("toolu_1", "ls", {"path": "PLACEHOLDER"}).replace(
        json.dumps(json.dumps({"path": "PLACEHOLDER"}))[1:-1], '{\\"path\\":' + nested + "}")
    server = Server([ENDLESS, deep_call, text_reply("I could not list it."), text_reply("Goodbye.")])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as root:
        serve, port = start_serve(program, os.path.join(root, "home"), serve_environment(root))
        try:
            chat_id = asyncio.run(first_client(port, server_url))
            snapshot, page = asyncio.run(limited_client(port, chat_id))
            peak = status_kib(serve.pid, "VmHWM")
        finally:
            stop(serve)
            server.shutdown()
    check(server, chat_id, snapshot, page, peak)
    print("ok")


if __name__ == "__main__":
    main()
