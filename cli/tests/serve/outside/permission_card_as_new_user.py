#!/usr/bin/env python3
"""A bot's command waiting for permission, tried as a new user would.

Starts a scripted Messages API on 127.0.0.1, then `zelto serve --ready-stdout
--port 0` on a fresh data folder. Over /ws it creates the identity, connects
Anthropic to the scripted server, turns Auto-review off and makes a bot whose
first answer runs `touch made-it`. The checks:

- the command's run card turns "asking" (Auto-review is off, so even this
  asks the user);
- a new message sent with chats.send instead of an answer settles the card
  "dismissed";
- made-it does not exist anywhere in the data folder or the user's home;
- the model's next request carries the superseded text as the command's
  result.

    permission_card_as_new_user.py ZELTO_PROGRAM
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import (Client, fail, program_argument, set_auto_review, started_messages,  # noqa: E402
                                  talk_to_serve, text_reply, tool_call_reply, tool_result_texts, websockets)

COMMAND = "touch made-it"
SUPERSEDED = ("The user sent a new message instead of answering, so bash did not run. Follow that message; "
              "run the command again only if it still fits.")


def command_runs(value):
    """Every command run (an object with a command and a state) inside an event."""
    if isinstance(value, dict):
        if isinstance(value.get("command"), str) and isinstance(value.get("state"), str):
            yield value
        for inner in value.values():
            yield from command_runs(inner)
    elif isinstance(value, list):
        for inner in value:
            yield from command_runs(inner)


class WatchingClient(Client):
    """Also keeps the states the command's run card passed through."""

    def __init__(self, socket):
        super().__init__(socket)
        self.run_states = []

    async def read(self, timeout):
        message = await super().read(timeout)
        if message.get("event") in ("message.added", "message.updated"):
            for run in command_runs(message):
                if run["command"] == COMMAND and (not self.run_states or self.run_states[-1] != run["state"]):
                    self.run_states.append(run["state"])
        return message

    async def wait_for_state(self, state):
        while state not in self.run_states:
            await self.read(60)


async def talk(port, server):
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = WatchingClient(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server_url})
        await set_auto_review(client, False)
        created = await client.call("bots.create", {
            "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
            "runner_id": identity["device_id"]})
        chat_id = created["chat_id"]
        await client.call("chats.send", {"chat_id": chat_id, "text": "Make the file."})
        await client.wait_for_state("asking")
        await client.call("chats.send", {"chat_id": chat_id, "text": "Never mind, leave it."})
        await client.wait_for_state("dismissed")
        # The turn goes on with the new message: its next request, then its end.
        while client.finished_jobs < 1 or len(server.bodies) < 2:
            await client.read(60)
        return client.run_states


def files_named(root, name):
    return [os.path.join(folder, name) for folder, _, files in os.walk(root) if name in files]


def check(bodies, run_states, root):
    # A card starts "running" when the call is posted; the gate then holds it.
    asked = run_states.index("asking")
    if run_states[asked:] != ["asking", "dismissed"] or "running" in run_states[1:]:
        fail("the run card passed through %r" % run_states)
    made = files_named(root, "made-it")
    if made:
        fail("the command ran without permission: %r" % made)
    if len(bodies) < 2:
        fail("the model got %d requests, not a second one after the new message" % len(bodies))
    results = "\n".join(tool_result_texts(bodies[1]))
    if SUPERSEDED not in results:
        fail("the next request does not carry the superseded text: %r" % results)
    texts = json.dumps(bodies[1].get("messages", []))
    if "Never mind, leave it." not in texts:
        fail("the next request does not carry the new message")


def main():
    program = program_argument(__doc__)
    server = started_messages([
        tool_call_reply("toolu_1", "bash", {"command": COMMAND, "description": "Make the file"}),
        text_reply("Left it alone."),
        text_reply("Left it alone."),
    ])
    with tempfile.TemporaryDirectory() as root:
        _, run_states = talk_to_serve(program, root, server, lambda port: talk(port, server))
        check(server.bodies, run_states, root)
    if server.reviews:
        fail("Auto-review was asked %d times while it was off" % len(server.reviews))
    print("ok")


if __name__ == "__main__":
    main()
