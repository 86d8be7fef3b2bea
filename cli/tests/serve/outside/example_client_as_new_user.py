#!/usr/bin/env python3
"""The example client of examples/ against a real serve, as a new user runs it.

Starts a scripted Messages API on 127.0.0.1 and `zelto serve --ready-stdout
--port 0` on a fresh data folder. Over /ws it creates the identity, connects
Anthropic to the scripted server and turns Auto-review off, so that the
bot's one command asks the user. Then it runs examples/zelto_chat.py with
"y" on its standard input. The checks:

- the client asked about the command, and the command ran (its file exists
  in the bot's working folder);
- the client printed the bot's streamed reply and ended after the turn;
- the model's second request carries the command's result.

    example_client_as_new_user.py ZELTO_PROGRAM EXAMPLE_CLIENT
"""
import asyncio
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import (Client, fail, started_messages, text_reply, tool_call_reply,  # noqa: E402
                                  tool_result_texts, websockets)
from serve_process import serve_environment, start_serve, stop  # noqa: E402

COMMAND = "touch approved-by-the-user && echo made-it"
REPLY = "I made the file you allowed."


async def prepare(port, server_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server_url})
        await client.call("auto_review.set", {"is_enabled": False})


def files_named(root, name):
    return [os.path.join(folder, name) for folder, _, files in os.walk(root) if name in files]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, example = sys.argv[1], sys.argv[2]
    server = started_messages([
        tool_call_reply("toolu_1", "bash", {"command": COMMAND, "description": "Make the file"}),
        text_reply(REPLY),
    ])
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as root:
        serve, port = start_serve(program, os.path.join(root, "home"), serve_environment(root))
        try:
            asyncio.run(prepare(port, server_url))
            run = subprocess.run(
                [sys.executable, example, "--port", str(port), "--provider", "anthropic", "--model", "claude-opus-9",
                 "Make the file, please."],
                input="y\n", capture_output=True, text=True, timeout=90, env=serve_environment(root))
        finally:
            stop(serve)
            server.shutdown()
        made = files_named(root, "approved-by-the-user")
    if run.returncode != 0:
        fail("the client exited %d: %s" % (run.returncode, run.stderr))
    if "The bot wants to run: " + COMMAND not in run.stderr:
        fail("the client did not ask about the command: %r" % run.stderr)
    if not made:
        fail("the allowed command did not run")
    if REPLY not in run.stdout:
        fail("the client did not print the reply: %r" % run.stdout)
    if len(server.bodies) != 2 or "made-it" not in "\n".join(tool_result_texts(server.bodies[1])):
        fail("the model's second request does not carry the command's result: %s" % json.dumps(server.bodies)[:2000])
    print("ok")


if __name__ == "__main__":
    main()
