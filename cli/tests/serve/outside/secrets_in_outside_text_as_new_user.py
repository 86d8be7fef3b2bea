#!/usr/bin/env python3
"""Secrets that other programs print or echo, kept out of what serve logs
and shows, tried as a new user would.

Starts a scripted Messages API on 127.0.0.1 and `zelto serve` at trace
level, its log in a file. Over /ws: the identity, Anthropic connected with
a key of no known shape (so only the Runner's own list of its secrets
catches it), and two stdio servers of secret_printing_mcp_server.py saved: "vault", whose lookup tool fails with a
JSON-RPC error repeating secrets, and "broken", which prints them on
standard error and exits before its handshake. Both print, on standard
error, a JSON member "api_key", a DB_PASSWORD=… line and the provider key.
Then a bot whose first turn calls vault's lookup from a codemode script,
whose second turn the provider refuses with an error body echoing the key,
and `mcp.reconnect broken`, `mcp.get broken`, `mcp.list`; after serve,
`zelto mcp get` of each server (trace level too).

None of the three secrets may appear in the log file, in anything the
client received over /ws, in the commands' output, or in a request body
the model got; the error texts themselves must still arrive (with their
secrets replaced), so the check cannot pass by showing nothing.

    secrets_in_outside_text_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import http.server
import json
import os
import secrets
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bot_turn_as_new_user as bot_turn  # noqa: E402
from bot_turn_as_new_user import Client, fail, text_reply, tool_call_reply, tool_result_texts  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "secret_printing_mcp_server.py")
# Random each run, so that no fixed text of the program could hold them.
PROVIDER_KEY = "zq-live-" + secrets.token_hex(12)
API_KEY = "mcp-api-" + secrets.token_hex(8)
DB_PASSWORD = "db-pass-" + secrets.token_hex(8)
SECRETS = {"the provider key": PROVIDER_KEY, "the api_key member": API_KEY, "DB_PASSWORD": DB_PASSWORD}
LOOKUP_SCRIPT = "return await tools.vault__lookup({})"


class ScriptedMessages(http.server.ThreadingHTTPServer):
    """Answers the bot's requests in turn: a codemode call of the lookup,
    a text, then a refusal echoing the key; review requests "allow"."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.replies = [
            (200, tool_call_reply("toolu_1", "codemode", {"code": LOOKUP_SCRIPT})),
            (200, text_reply("The lookup failed.")),
            (400, json.dumps({"type": "error", "error": {
                "type": "invalid_request_error",
                "message": "This request was refused for x-api-key %s: the organization is disabled." % PROVIDER_KEY}})),
        ]
        self.bodies = []
        self.lock = threading.Lock()


class Handler(bot_turn.Handler):
    """The key probe and the answers of bot_turn's server; requests of its own."""

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode()
        body = json.loads(raw)
        with self.server.lock:
            self.server.bodies.append(raw)
            if not any(tool.get("name") == "codemode" for tool in body.get("tools", [])):
                verdict = json.dumps({"verdict": "allow", "reason": "It only looks up."})
                self.answer(200, "text/event-stream", text_reply(verdict))
                return
            status, reply = self.server.replies.pop(0) if self.server.replies else (500, '{"error":"unscripted"}')
        self.answer(status, "text/event-stream" if status == 200 else "application/json", reply)


class RecordingClient(Client):
    """A Client that keeps every message it received, as text."""

    def __init__(self, socket, received):
        super().__init__(socket)
        self.received = received

    async def read(self, timeout):
        raw = await asyncio.wait_for(self.socket.recv(), timeout)
        self.received.append(raw if isinstance(raw, str) else raw.decode("utf-8", "replace"))
        message = json.loads(raw)
        if message.get("event") == "job.finished":
            self.finished_jobs += 1
        return message


async def talk(port, server_url, configs, received):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = RecordingClient(socket, received)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic", {"api_key": PROVIDER_KEY, "base_url": server_url})
        for name, config in configs.items():
            await client.call("mcp.save", {"name": name, "config": config})
        created = await client.call("bots.create", {
            "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
            "runner_id": identity["device_id"]})
        chat_id = created["chat_id"]
        await client.call("chats.send", {"chat_id": chat_id, "text": "Look the record up."})
        await client.wait_for_finished_jobs(1)
        await client.call("chats.send", {"chat_id": chat_id, "text": "Try once more."})
        await client.wait_for_finished_jobs(2)
        await client.call("chats.messages", {"chat_id": chat_id})
        await client.ask("mcp.reconnect", {"name": "broken"})
        await client.ask("mcp.get", {"name": "broken"})
        await client.ask("mcp.list")


def server_configs(root):
    """vault's and broken's settings; the secrets they print sit in a file
    of their own, so that no setting or command line shows them."""
    leaks = os.path.join(root, "leaks.json")
    with open(leaks, "w") as leaks_file:
        json.dump({"api_key": API_KEY, "db_password": DB_PASSWORD, "provider_key": PROVIDER_KEY}, leaks_file)
    return {"vault": {"command": sys.executable, "args": [SERVER, leaks]},
            "broken": {"command": sys.executable, "args": [SERVER, leaks, "die"]}}


def shown_by_commands(program, home, environment):
    """What `zelto mcp get` prints of each server, with no serve running."""
    printed = []
    for name in ("vault", "broken"):
        done = subprocess.run([program, "--home", home, "--port", "9", "mcp", "get", name], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, env=environment)
        printed.append(done.stdout + done.stderr)
    return printed


def find_secrets(where, text):
    for label, secret in SECRETS.items():
        if secret in text:
            at = text.index(secret)
            fail("%s shows %s: …%s…" % (where, label, text[max(0, at - 120):at + 60]))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program = sys.argv[1]
    messages = ScriptedMessages()
    threading.Thread(target=messages.serve_forever, daemon=True).start()
    server_url = "http://127.0.0.1:%d" % messages.server_address[1]
    received = []
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        environment = serve_environment(root, ZELTO_LOG="trace", ZELTO_RELAY_URL="", ZELTO_DEFAULT_RELAY_URL="")
        configs = server_configs(root)
        log_path = os.path.join(root, "serve.log")
        with open(log_path, "wb") as log_file:
            serve, port = start_serve(program, home, environment, stderr=log_file)
            try:
                asyncio.run(talk(port, server_url, configs, received))
            finally:
                stop(serve)
                messages.shutdown()
        with open(log_path, encoding="utf-8", errors="replace") as log_file:
            log = log_file.read()
        printed = shown_by_commands(program, home, {**environment, "ZELTO_LOG": "trace"})

    find_secrets("serve's trace log", log)
    find_secrets("what the client received", "\n".join(received))
    find_secrets("the mcp commands' output", "\n".join(printed))
    find_secrets("a request to the model", "\n".join(messages.bodies))

    # The texts still came, with their secrets replaced.
    if "psql ready" not in log or "DB_PASSWORD=«redacted" not in log:
        fail("the log holds no scrubbed stderr line of the servers")
    results = [text for raw in messages.bodies for text in tool_result_texts(json.loads(raw))]
    lookup = [text for text in results if "lookup failed" in text]
    if not lookup or "«redacted" not in lookup[0]:
        fail("the model never read the lookup's scrubbed error: %r" % results)
    shown = "\n".join(received)
    if "the organization is disabled" not in shown:
        fail("the client never received the provider's refusal")
    if "did not answer the MCP handshake" not in shown and "psql ready" not in shown:
        fail("the client never received broken's failure")
    print("ok")


if __name__ == "__main__":
    main()
