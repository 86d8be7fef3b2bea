#!/usr/bin/env python3
"""A small client of zelto serve's local API: one message to a bot, its reply streamed.

Connects to ws://127.0.0.1:PORT/ws, makes a bot on the given provider (or
uses the bot given by --bot), sends the message and prints the bot's reply
as it streams in. When the bot asks for permission (a command card, or a
tool card of a plugin), it asks you on the terminal and answers the card.
Ends when the bot's turn ends.

    python3 examples/zelto_chat.py --provider anthropic "What is in this folder?"
    python3 examples/zelto_chat.py --bot BOT_ID "And the one above it?"

Needs Debian's python3-websockets (apt-get install python3-websockets).
"""
import argparse
import asyncio
import json
import os
import sys

import websockets


class Session:
    """One /ws connection: requests by id; events that arrive meanwhile wait in order."""

    def __init__(self, socket):
        self.socket = socket
        self.pending = []
        self.next_id = 0

    async def call(self, method, params=None):
        self.next_id += 1
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        while True:
            frame = json.loads(await self.socket.recv())
            if "event" in frame:
                self.pending.append((frame["event"], frame["data"]))
            elif frame.get("id") == self.next_id:
                if "error" in frame:
                    raise SystemExit("%s: %s" % (method, frame["error"].get("message")))
                return frame["result"]

    async def events(self):
        while True:
            while self.pending:
                yield self.pending.pop(0)
            frame = json.loads(await self.socket.recv())
            if "event" in frame:
                yield frame["event"], frame["data"]


class Chat:
    """Prints one chat's bot replies and answers its cards."""

    def __init__(self, ask):
        self.chat_id = None
        self.printed = {}  # message id -> characters of its text already shown
        self.answered = set()
        self.ask = ask
        self.session = None

    async def on_event(self, name, data):
        if name not in ("message.added", "message.updated") or data["chat_id"] != self.chat_id:
            return
        message = data["message"]
        author, body = message["author"], message["body"]
        if author.get("kind") != "bot":
            return
        if body.get("kind") == "text":
            shown = self.printed.get(message["id"], 0)
            sys.stdout.write(body["text"][shown:])
            sys.stdout.flush()
            self.printed[message["id"]] = len(body["text"])
        elif self.waits_for_answer(body) and message["id"] not in self.answered:
            self.answered.add(message["id"])
            decision = self.ask(self.question(body))
            await self.session.call("chats.permission", {
                "chat_id": self.chat_id, "message_id": message["id"], "decision": decision})

    @staticmethod
    def waits_for_answer(body):
        if body.get("kind") == "permission":
            return body.get("decision") == "pending"
        run = body.get("run") if body.get("kind") == "tool" else None
        return bool(run) and run.get("state") == "asking"

    @staticmethod
    def question(body):
        if body.get("kind") == "permission":
            return "%s wants to use %s: %s" % (body.get("plugin_name"), body.get("tool"), body.get("summary"))
        run = body["run"]
        reason = (" (%s)" % run["reason"]) if run.get("reason") else ""
        return "The bot wants to run: %s%s" % (run["command"], reason)


def ask_on_terminal(question):
    print("\n" + question, file=sys.stderr)
    try:
        answer = input("Allow it? [y]es / [a]lways / [N]o: ").strip().lower()
    except EOFError:
        answer = ""
    return {"y": "allow", "yes": "allow", "a": "always", "always": "always"}.get(answer, "deny")


async def talk(arguments):
    chat = Chat(ask_on_terminal)
    url = "ws://127.0.0.1:%d/ws" % arguments.port
    async with websockets.connect(url, max_size=None) as socket:
        chat.session = session = Session(socket)
        hello = await session.call("hello")
        if not hello["has_identity"]:
            raise SystemExit("This Device has no identity yet: stop zelto serve, run `zelto identity new`, start it again.")
        if arguments.bot:
            state = await session.call("bootstrap")
            chats = [c for c in state["chats"] if c["kind"] == "dm" and c["bot_ids"] == [arguments.bot]]
            chat.chat_id = chats[0]["id"] if chats else (await session.call("chats.dm", {"bot_id": arguments.bot}))["chat"]["id"]
        else:
            bot = {"name": arguments.name, "provider": arguments.provider, "runner_id": hello["device_id"]}
            if arguments.model:
                bot["model"] = arguments.model
            created = await session.call("bots.create", bot)
            chat.chat_id = created["chat_id"]
            print("Made the bot %s (id %s)." % (created["bot"]["name"], created["bot"]["id"]), file=sys.stderr)
        await session.call("chats.send", {"chat_id": chat.chat_id, "text": arguments.message})
        async for name, data in session.events():
            await chat.on_event(name, data)
            if name == "job.finished" and data["chat_id"] == chat.chat_id:
                break
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("message", help="what to say to the bot")
    parser.add_argument("--port", type=int, default=int(os.environ.get("ZELTO_PORT") or 4862),
                        help="zelto serve's port (default ZELTO_PORT, else 4862)")
    parser.add_argument("--provider", default="deepseek", help="the new bot's provider, as `zelto provider list` shows it")
    parser.add_argument("--model", help="the new bot's model (default: the provider's)")
    parser.add_argument("--name", default="Helper", help="the new bot's name")
    parser.add_argument("--bot", help="talk to this existing bot instead of making one")
    asyncio.run(talk(parser.parse_args()))


if __name__ == "__main__":
    main()
