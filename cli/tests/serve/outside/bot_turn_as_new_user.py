#!/usr/bin/env python3
"""A bot's turns tried as a new user would, against a scripted Messages API.

Starts a python3 Messages-API server on 127.0.0.1 that records every request
and answers from a script, then `zelto serve --ready-stdout --port 0` on a
fresh data folder. Over /ws it creates the identity, connects Anthropic to
the scripted server, makes a bot with the thinking level "off" and sends it
two messages. The checks read the request bodies the server recorded:

- the thinking member is the provider's "disabled" form;
- the bot's command saw ZELTO_PORT as the port serve bound;
- the second turn's request replays the bash call and its output;
- a review request of Auto-review (its tools only look up), when the command's local
  review leaves it to the model, is answered "allow" and counted apart.

    bot_turn_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import http.server
import json
import os
import sys
import tempfile
import threading

from serve_process import serve_environment, start_serve, stop

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

COMMAND = "echo ZELTO_PORT=$ZELTO_PORT; echo zelto-marker-$((6*7))"


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def sse(kind, data):
    return "event: %s\ndata: %s\n\n" % (kind, json.dumps(data))


def tool_call_reply(call_id, name, arguments):
    return "".join([
        sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 20}}}),
        sse("content_block_start", {"type": "content_block_start", "index": 0,
                                    "content_block": {"type": "tool_use", "id": call_id, "name": name, "input": {}}}),
        sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                    "delta": {"type": "input_json_delta", "partial_json": json.dumps(arguments)}}),
        sse("content_block_stop", {"type": "content_block_stop", "index": 0}),
        sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": "tool_use"},
                              "usage": {"output_tokens": 9}}),
        sse("message_stop", {"type": "message_stop"}),
    ])


def text_reply(text):
    return "".join([
        sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 30}}}),
        sse("content_block_start", {"type": "content_block_start", "index": 0,
                                    "content_block": {"type": "text", "text": ""}}),
        sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                    "delta": {"type": "text_delta", "text": text}}),
        sse("content_block_stop", {"type": "content_block_stop", "index": 0}),
        sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn"},
                              "usage": {"output_tokens": 4}}),
        sse("message_stop", {"type": "message_stop"}),
    ])


# What the scripted review model answers about every action: a word, or a
# function of the review request's body that gives one.
REVIEW_VERDICT = "allow"


class ScriptedMessages(http.server.ThreadingHTTPServer):
    def __init__(self, replies):
        super().__init__(("127.0.0.1", 0), Handler)
        self.replies = list(replies)
        self.bodies = []
        self.reviews = []
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, content_type, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        # The key probe.
        if self.path == "/v1/models":
            self.answer(200, "application/json", '{"data":[]}')
        else:
            self.answer(404, "application/json", '{"error":"not found"}')

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length))
        if not any(tool.get("name") == "bash" for tool in body.get("tools", [])):
            # Auto-review of the command: a request of its own, whose tools
            # only look things up.
            with self.server.lock:
                self.server.reviews.append(body)
            word = REVIEW_VERDICT(body) if callable(REVIEW_VERDICT) else REVIEW_VERDICT
            verdict = json.dumps({"verdict": word, "reason": "It only prints."})
            self.answer(200, "text/event-stream", text_reply(verdict))
            return
        with self.server.lock:
            self.server.bodies.append(body)
            reply = self.server.replies.pop(0) if self.server.replies else None
        if self.path != "/v1/messages" or reply is None:
            self.answer(500, "application/json", '{"error":"unscripted request"}')
            return
        self.answer(200, "text/event-stream", reply)


class Client:
    """One /ws connection; counts the job.finished events it passes by."""

    def __init__(self, socket):
        self.socket = socket
        self.finished_jobs = 0
        self.next_id = 0

    async def read(self, timeout):
        message = json.loads(await asyncio.wait_for(self.socket.recv(), timeout))
        if message.get("event") == "job.finished":
            self.finished_jobs += 1
        return message

    async def call(self, method, params=None):
        self.next_id += 1
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = await self.read(20)
            if reply.get("id") == self.next_id and "event" not in reply:
                if "error" in reply:
                    fail("%s answered %r" % (method, reply))
                return reply["result"]

    async def ask(self, method, params=None):
        """Like call, but gives an error answer instead of failing on it."""
        self.next_id += 1
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = await self.read(30)
            if reply.get("id") == self.next_id and "event" not in reply:
                return reply

    async def wait_for_finished_jobs(self, count):
        while self.finished_jobs < count:
            await self.read(60)


async def create_bot(client, server_url):
    """A new identity, Anthropic at the scripted server and the bot Ada; gives Ada's chat."""
    identity = await client.call("identity.create", {"device_name": "Ann"})
    await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server_url})
    created = await client.call("bots.create", {
        "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
        "runner_id": identity["device_id"]})
    return created["chat_id"]


async def talk(port, server_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        chat_id = await create_bot(client, server_url)
        await client.call("chats.send", {"chat_id": chat_id, "text": "Print the marker."})
        await client.wait_for_finished_jobs(1)
        await client.call("chats.send", {"chat_id": chat_id, "text": "What did it print?"})
        await client.wait_for_finished_jobs(2)


async def set_auto_review(client, enabled):
    """Turns Auto-review on or off over /ws, or fails."""
    settings = await client.call("auto_review.set", {"is_enabled": enabled})
    if settings.get("auto_review", {}).get("is_enabled") is not enabled:
        fail("auto_review.set did not turn Auto-review %s: %r" % ("on" if enabled else "off", settings))


def tool_result_texts(body):
    texts = []
    for message in body.get("messages", []):
        content = message.get("content")
        if not isinstance(content, list):
            continue
        for block in content:
            if block.get("type") != "tool_result":
                continue
            inner = block.get("content")
            if isinstance(inner, str):
                texts.append(inner)
            elif isinstance(inner, list):
                texts.extend(part.get("text", "") for part in inner if isinstance(part, dict))
    return texts


def tool_uses(body):
    return [block for message in body.get("messages", []) if isinstance(message.get("content"), list)
            for block in message["content"] if block.get("type") == "tool_use"]


def check(bodies, reviews, port):
    if len(reviews) > 1:
        fail("the server got %d review requests for one command" % len(reviews))
    if len(bodies) != 3:
        fail("the server got %d requests, not 3" % len(bodies))
    for index, body in enumerate(bodies):
        if body.get("thinking") != {"type": "disabled"}:
            fail("request %d carries thinking %r, not the disabled form" % (index, body.get("thinking")))
    first_output = "\n".join(tool_result_texts(bodies[1]))
    if "ZELTO_PORT=%d" % port not in first_output:
        fail("the command saw no ZELTO_PORT=%d: %r" % (port, first_output))
    replayed = tool_uses(bodies[2])
    if not any(use.get("name") == "bash" and use.get("input", {}).get("command") == COMMAND for use in replayed):
        fail("the next turn's request does not replay the bash call: %r" % replayed)
    if "zelto-marker-42" not in "\n".join(tool_result_texts(bodies[2])):
        fail("the next turn's request does not carry the command's output")


def program_argument(doc):
    """The program the check drives, its one argument; else the usage and exit 2."""
    if len(sys.argv) != 2:
        print(doc, file=sys.stderr)
        sys.exit(2)
    return sys.argv[1]


def started_messages(replies):
    """A scripted Messages API answering `replies` in order, serving in the background."""
    server = ScriptedMessages(replies)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def talk_to_serve(program, root, server, talk):
    """Starts serve on a fresh data folder below `root`, runs `talk(port)`, then stops serve and `server`."""
    serve, port = start_serve(program, os.path.join(root, "home"), serve_environment(root))
    try:
        return port, asyncio.run(talk(port))
    finally:
        stop(serve)
        server.shutdown()


def main():
    program = program_argument(__doc__)
    server = started_messages([
        tool_call_reply("toolu_1", "bash", {"command": COMMAND, "description": "Print the port and a marker"}),
        text_reply("It printed the marker."),
        text_reply("zelto-marker-42."),
    ])
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as root:
        port, _ = talk_to_serve(program, root, server, lambda port: talk(port, server_url))
    check(server.bodies, server.reviews, port)
    print("ok")


if __name__ == "__main__":
    main()
