#!/usr/bin/env python3
"""A small client of zelto serve's local API: talk to a bot in its chat from a terminal.

Connects to ws://127.0.0.1:PORT/ws, takes the bot it made last time on this
Runner (or makes one, or uses the bot given by --bot), sends your message and
prints the bot's reply as it streams in. Everything else the chat receives is
shown on standard error: the commands the bot runs and how they ended, the
tools it uses, the Runner's notices, retries and failures. When a card asks
for permission it asks you on the terminal and answers the card.

    python3 examples/zelto_chat.py --provider anthropic "What is in this folder?"
    python3 examples/zelto_chat.py "And the one above it?"      # the same bot again
    python3 examples/zelto_chat.py                              # go on talking, a line at a time

Without a message, or with --go-on after one, every line you type is another
message in the same chat; an empty line or Ctrl-D ends. The exit status is 0
when the bot answered every message, 1 with the reason on standard error when
it could not (its provider is not connected, the model failed, zelto serve
stopped or is not running).

The bot it makes is remembered per Runner in $XDG_STATE_HOME/zelto/zelto_chat.json
(~/.local/state unless XDG_STATE_HOME is set); --new makes another.

Needs Debian's python3-websockets (apt-get install python3-websockets).
"""
import argparse
import asyncio
import json
import os
import re
import sys

import websockets

DEFAULT_PROVIDER = "deepseek"
# A command card's states while the command lives; every other state is its end.
OPEN_RUN_STATES = ("running", "checking", "asking", "waiting")


# A model, a server or a file can put terminal control sequences in a text:
# shown as they are they could rewrite the screen or the window's title.
CONTROLS = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")


def printable(text):
    """The text with every control character but newline and tab shown as U+FFFD."""
    return CONTROLS.sub("\ufffd", str(text))


class Failure(Exception):
    """What ends the client with status 1: the one line that says why."""


def note(text):
    print(printable(text), file=sys.stderr, flush=True)


class Session:
    """One /ws connection: requests by id; events that arrive meanwhile wait in order."""

    def __init__(self, socket):
        self.socket = socket
        self.pending = []
        self.next_id = 0

    async def receive(self):
        try:
            frame = json.loads(await self.socket.recv())
        except websockets.ConnectionClosed as closed:
            reason = (": " + closed.reason) if getattr(closed, "reason", "") else ""
            raise Failure("zelto serve closed the connection%s." % reason) from None
        except ValueError:
            frame = None
        if not isinstance(frame, dict):
            raise Failure("What answers on this port does not speak zelto's local API.")
        return frame

    async def call(self, method, params=None):
        self.next_id += 1
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        while True:
            frame = await self.receive()
            if "event" in frame:
                self.pending.append((frame["event"], frame["data"]))
            elif frame.get("id") == self.next_id:
                if "error" in frame:
                    raise Failure("%s: %s" % (method, frame["error"].get("message")))
                return frame["result"]

    async def next_event(self):
        while not self.pending:
            frame = await self.receive()
            if "event" in frame:
                return frame["event"], frame["data"]
        return self.pending.pop(0)


class Turn:
    """What one message's turn showed: the reply's messages, the last notice, a failure."""

    def __init__(self):
        self.answered = False
        self.failure = None
        self.notice = None


class Chat:
    """Shows one chat's messages as they come and answers its cards."""

    def __init__(self, session, chat_id, ask):
        self.session = session
        self.chat_id = chat_id
        self.ask = ask
        self.printed = {}  # message id -> characters of its text already shown
        self.shown = {}    # (message id, what) -> what was last said of it
        self.answered = set()
        self.turn = Turn()
        self.mid_line = False  # streamed text was written without its line's end

    async def on_event(self, name, data):
        """True when this chat's turn ended."""
        if data.get("chat_id") != self.chat_id:
            return False
        if name == "job.retry":
            note("The provider failed (%s); trying again, attempt %s of %s."
                 % (data.get("error"), data.get("attempt"), data.get("max_attempts")))
        elif name == "chat.removed":
            raise Failure("The chat was deleted.")
        elif name in ("message.added", "message.updated"):
            await self.on_message(data["message"])
        return name == "job.finished"

    async def on_message(self, message):
        author, body = message.get("author", {}), message.get("body", {})
        kind = body.get("kind")
        if kind == "notice":
            text = body.get("text", "")
            if self.shown.get((message["id"], "notice")) != text:
                self.shown[(message["id"], "notice")] = text
                self.end_line()
                note("· " + text)
                self.turn.notice = text
            return
        if author.get("kind") != "bot":
            return
        if kind == "text":
            self.show_text(message, body)
        elif kind == "tool":
            self.show_tool(message["id"], body)
        elif kind == "permission":
            self.show_permission(message["id"], body)
        elif kind == "handoff":
            self.say_once(message["id"], "handoff", "· %s hands over to %s: %s"
                          % (body.get("from"), body.get("to"), body.get("reason")))
        if self.waits_for_answer(body) and message["id"] not in self.answered:
            self.answered.add(message["id"])
            self.end_line()
            decision = await self.ask(self.question(body))
            reply = await self.session.call("chats.permission", {
                "chat_id": self.chat_id, "message_id": message["id"], "decision": decision})
            if not reply.get("answered"):
                note("· That card no longer waits for an answer.")

    def show_text(self, message, body):
        text = body.get("text", "")
        shown = self.printed.get(message["id"], 0)
        if text[shown:]:
            sys.stdout.write(printable(text[shown:]))
            sys.stdout.flush()
            self.mid_line = not text.endswith("\n")
        self.printed[message["id"]] = len(text)
        state = message.get("state", {})
        if state.get("kind") == "complete":
            self.turn.answered = True
        elif state.get("kind") == "failed":
            self.end_line()
            self.turn.failure = state.get("error") or "the reply failed"
            self.say_once(message["id"], "failed", "· The reply failed: %s" % self.turn.failure)

    def show_tool(self, message_id, body):
        run = body.get("run")
        if run:
            state = run.get("state")
            if state == "waiting":
                self.say_once(message_id, "waiting", "· %s waits for input: %s" % (run.get("command"), run.get("prompt") or ""))
            elif state not in OPEN_RUN_STATES:
                self.say_once(message_id, "end", "The bot ran: %s (%s)" % (run.get("command"), run.get("outcome") or state))
        elif not body.get("is_running"):
            self.say_once(message_id, "end", "· %s%s" % (body.get("summary") or body.get("name"),
                                                        " (failed)" if body.get("is_error") else ""))

    def show_permission(self, message_id, body):
        decision = body.get("decision")
        if decision and decision != "pending":
            self.say_once(message_id, "decision", "· %s %s: %s" % (body.get("plugin_name"), body.get("tool"), decision))

    def say_once(self, message_id, what, text):
        key = (message_id, what)
        if key in self.shown:
            return
        self.shown[key] = True
        self.end_line()
        note(text)

    def end_line(self):
        """Ends a streamed text line before anything else is shown."""
        if self.mid_line:
            sys.stdout.write("\n")
            sys.stdout.flush()
            self.mid_line = False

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

    async def send(self, text):
        """Sends one message and shows its turn; the reason when the bot could not answer."""
        self.turn = Turn()
        await self.session.call("chats.send", {"chat_id": self.chat_id, "text": text})
        try:
            while True:
                name, data = await self.session.next_event()
                if await self.on_event(name, data):
                    break
        except Failure as ended:
            self.end_line()
            if self.turn.failure:
                raise Failure("The bot could not answer: %s (%s)" % (self.turn.failure, str(ended).rstrip("."))) from None
            raise Failure("The bot could not answer: %s" % ended) from None
        self.end_line()
        if self.turn.answered and not self.turn.failure:
            return None
        return self.turn.failure or self.turn.notice or "The bot ended its turn without a reply."


async def read_line(prompt):
    """A line of standard input, read off the event loop so the connection stays served; None at its end."""
    def read():
        sys.stderr.write(prompt)
        sys.stderr.flush()
        line = sys.stdin.readline()
        return line.rstrip("\n") if line else None
    return await asyncio.to_thread(read)


async def ask_on_terminal(question):
    note("\n" + question)
    answer = (await read_line("Allow it? [y]es / [a]lways / [N]o: ") or "").strip().lower()
    return {"y": "allow", "yes": "allow", "a": "always", "always": "always"}.get(answer, "deny")


def state_file():
    folder = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(folder, "zelto", "zelto_chat.json")


def remembered_bots():
    try:
        with open(state_file()) as file:
            remembered = json.load(file)
        return remembered if isinstance(remembered, dict) else {}
    except (OSError, ValueError):
        return {}


def remember_bot(runner_id, bot_id):
    remembered = remembered_bots()
    remembered[runner_id] = bot_id
    path = state_file()
    try:
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        with open(path + ".new", "w") as file:
            json.dump(remembered, file)
        os.replace(path + ".new", path)
    except OSError as error:
        note("Could not remember the bot in %s: %s" % (path, error))


async def choose_bot(session, runner_id, arguments):
    """The bot to talk to and its direct chat's id."""
    state = await session.call("bootstrap")
    bots = {bot["id"]: bot for bot in state["bots"]}
    if arguments.bot:
        if arguments.bot not in bots:
            raise Failure("No bot %s here: `zelto status` lists the bots." % arguments.bot)
        bot = bots[arguments.bot]
    else:
        bot = None if arguments.new else bots.get(remembered_bots().get(runner_id))
        if bot and arguments.provider and bot.get("provider") != arguments.provider:
            bot = None
        if bot and arguments.model and bot.get("model") != arguments.model:
            bot = None
        if bot:
            note("Talking to %s (id %s) again; --new makes another bot." % (bot["name"], bot["id"]))
    if bot is None:
        wanted = {"name": arguments.name, "provider": arguments.provider or DEFAULT_PROVIDER, "runner_id": runner_id}
        if arguments.model:
            wanted["model"] = arguments.model
        created = await session.call("bots.create", wanted)
        remember_bot(runner_id, created["bot"]["id"])
        note("Made the bot %s (id %s)." % (created["bot"]["name"], created["bot"]["id"]))
        return created["chat_id"]
    chats = [c for c in state["chats"] if c["kind"] == "dm" and c["bot_ids"] == [bot["id"]]]
    if chats:
        return chats[0]["id"]
    return (await session.call("chats.dm", {"bot_id": bot["id"]}))["chat"]["id"]


async def messages(arguments):
    if arguments.message:
        yield arguments.message
        if not arguments.go_on:
            return
    prompt = "You: " if sys.stdin.isatty() else ""
    while True:
        line = await read_line(prompt)
        if line is None or not line.strip():
            return
        yield line


async def talk(arguments):
    url = "ws://127.0.0.1:%d/ws" % arguments.port
    try:
        # The Runner keeps every frame within 8 MiB; anything else on the port may not.
        socket = await websockets.connect(url, max_size=16 * 1024 * 1024)
    except ConnectionRefusedError:
        raise Failure("No zelto serve answers on 127.0.0.1:%d: start it with `zelto serve`, "
                      "or give its port with --port." % arguments.port) from None
    except (OSError, websockets.InvalidHandshake, asyncio.TimeoutError) as error:
        raise Failure("No zelto serve answers on 127.0.0.1:%d (%s): is it another program's port?"
                      % (arguments.port, str(error) or type(error).__name__)) from None
    try:
        session = Session(socket)
        hello = await session.call("hello")
        if not hello["has_identity"]:
            raise Failure("This Runner has no identity yet: stop zelto serve, run `zelto identity new`, start it again.")
        chat = Chat(session, await choose_bot(session, hello["device_id"], arguments), ask_on_terminal)
        status = 0
        async for text in messages(arguments):
            failed = await chat.send(text)
            if failed:
                note("The bot could not answer: %s" % failed)
                status = 1
        return status
    finally:
        await socket.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("message", nargs="?", help="what to say to the bot (none: read lines from standard input)")
    parser.add_argument("--go-on", action="store_true", help="after the message, read more from standard input")
    parser.add_argument("--port", type=int, default=int(os.environ.get("ZELTO_PORT") or 4862),
                        help="zelto serve's port (default ZELTO_PORT, else 4862)")
    parser.add_argument("--provider", help="the new bot's provider, as `zelto provider list` shows it "
                                           "(default %s); a remembered bot of another provider is not reused"
                                           % DEFAULT_PROVIDER)
    parser.add_argument("--model", help="the new bot's model (default: the provider's)")
    parser.add_argument("--name", default="Helper", help="the new bot's name (default Helper)")
    parser.add_argument("--bot", help="talk to this existing bot")
    parser.add_argument("--new", action="store_true", help="make a new bot even if one was made here before")
    try:
        sys.exit(asyncio.run(talk(parser.parse_args())))
    except Failure as failure:
        note(str(failure))
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)


if __name__ == "__main__":
    main()
