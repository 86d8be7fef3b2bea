#!/usr/bin/env python3
"""One group chat written from two Devices at once, tried as a user with a
phone and a laptop would.

Starts the fake relay as a program and two `zelto serve --ready-stdout --port
0` on fresh data folders syncing through it: A creates the identity, B
restores it from the backup phrase. Each check ends when neither Device
changes any more, and then both must hold the same chat list, the same titles
and the same messages:

- the deletion race: on each Device three clients send into one group chat
  (its bot, on A, answers through a scripted Messages API), two rename it and
  three mark it read, and A deletes the chat while they go on. The chat is
  gone on both Devices, or it stands on both holding every send either Device
  acknowledged; never back on one only, never with acknowledged messages
  missing;
- the rename race: two clients on each Device rename one chat again and
  again while others send and mark it read, and one on A sets the model
  key again and again. Both end with one title, and
  every client saw each renamer's titles in the order they were set, never an
  older one after a newer.

    chat_races_across_devices.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM
"""
import asyncio
import json
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import ScriptedMessages, text_reply  # noqa: E402
from relay_peer import Peer  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

SENDERS = 3
RENAMERS = 2
MARKERS = 3
PER_DEVICE = SENDERS + RENAMERS + MARKERS
ROUNDS = 3
# Sends each Device's clients have acknowledged before A deletes the chat,
# and the attempts each sender makes after the deletion was answered.
SENDS_BEFORE_DELETE = 120
ATTEMPTS_AFTER_DELETE = 40
RENAMES = 150
# How long the two Devices may take to agree once writing stops, and how
# long an agreement must hold unchanged to count as the end.
SETTLE_SECONDS = 90
STILL_SECONDS = 4


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


class Endless:
    """The model's script: the same short reply to every request."""

    def __bool__(self):
        return True

    def pop(self, index):
        return text_reply("Noted.")


class Socket:
    """One /ws connection with calls in flight one at a time; keeps the
    events it passes."""

    def __init__(self, socket, keep_events=False):
        self.socket = socket
        self.keep_events = keep_events
        self.events = []
        self.next_id = 0

    async def read(self, timeout):
        raw = await asyncio.wait_for(self.socket.recv(), timeout)
        # Only the events kept and the awaited reply are decoded, so that
        # the clients keep up with all that serve sends them.
        if not self.keep_events and '"id":%d' % self.next_id not in raw:
            return {"event": None}
        message = json.loads(raw)
        if self.keep_events and message.get("event") == "roster.changed":
            self.events.append(message)
        return message

    async def reply(self, method, params, timeout=60):
        self.next_id += 1
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        while True:
            message = await self.read(max(deadline - time.monotonic(), 0.01))
            if message.get("id") == self.next_id and "event" not in message:
                return message

    async def call(self, method, params, timeout=60):
        answer = await self.reply(method, params, timeout)
        if "error" in answer:
            fail("%s %r answered %r" % (method, params, answer))
        return answer["result"]

    async def drain(self):
        """Reads what has come so far without waiting for more."""
        while True:
            try:
                await self.read(0.05)
            except asyncio.TimeoutError:
                return


async def connect(port, keep_events=False):
    socket = await websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None, ping_interval=None)
    return Socket(socket, keep_events)


async def snapshot(client):
    """The chats as the Device's bootstrap gives them: id to title."""
    return {chat["id"]: chat.get("title") for chat in (await client.call("bootstrap", {}))["chats"]}


async def all_messages(client, chat_id):
    """Every message the Device holds in the chat, id to text, or None when
    it holds no such chat."""
    held = {}
    before = None
    while True:
        params = {"chat_id": chat_id, "limit": 200}
        if before is not None:
            params["before"] = before
        answer = await client.reply("chats.messages", params)
        if "error" in answer:
            return None
        page = answer["result"]["messages"]
        for message in page:
            held[message["id"]] = (message.get("body") or {}).get("text")
        if not page or not answer["result"]["has_more"]:
            return held
        before = page[0]["id"]


async def view(client, chat_id):
    chats = await snapshot(client)
    return chats, (await all_messages(client, chat_id) if chat_id in chats else None)


async def settled(a, b, chat_id):
    """Both Devices' chat lists and the chat's messages once neither changes
    for STILL_SECONDS, whether or not they agree."""
    deadline = time.monotonic() + SETTLE_SECONDS
    last, since = None, time.monotonic()
    while True:
        now = (await view(a, chat_id), await view(b, chat_id))
        if now != last:
            last, since = now, time.monotonic()
        elif now[0] == now[1] and time.monotonic() - since >= STILL_SECONDS:
            return now
        if time.monotonic() > deadline:
            return now
        await asyncio.sleep(0.5)


async def wait_for_chat(client, chat_id, present=True, seconds=30):
    deadline = time.monotonic() + seconds
    while (chat_id in await snapshot(client)) != present:
        if time.monotonic() > deadline:
            fail("chat %s is %s after %d s" % (chat_id, "not there" if present else "still there", seconds))
        await asyncio.sleep(0.2)


async def restore(runner, phrase, seconds):
    """identity.restore, again while the relay has no account key yet."""
    deadline = time.monotonic() + seconds
    while True:
        answer = await runner.reply("identity.restore", {"phrase": phrase, "device_name": "Laptop"})
        if "result" in answer:
            return answer["result"]["device_id"]
        if time.monotonic() > deadline:
            fail("identity.restore answered %r" % answer)
        await asyncio.sleep(0.2)


async def wait_for_device(client, device_id, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        devices = (await client.call("bootstrap", {})).get("devices", [])
        if any(d.get("id") == device_id for d in devices):
            return
        if time.monotonic() > deadline:
            fail("Device %s is not in the other Device's roster" % device_id)
        await asyncio.sleep(0.2)


class Writers:
    """The clients of one Device writing into one chat: senders, and one
    that renames and marks read."""

    def __init__(self, name, port):
        self.name = name
        self.port = port
        self.acknowledged = set()
        self.stop = asyncio.Event()
        self.deleted = asyncio.Event()

    async def sender(self, index):
        client = await connect(self.port)
        attempts_after = 0
        sent = 0
        while not self.stop.is_set():
            if self.deleted.is_set():
                attempts_after += 1
                if attempts_after > ATTEMPTS_AFTER_DELETE:
                    break
            sent += 1
            text = "%s-%d-%d" % (self.name, index, sent)
            answer = await client.reply("chats.send", {"chat_id": self.chat_id, "text": text})
            if "result" in answer:
                self.acknowledged.add((answer["result"]["message"]["id"], text))
        await client.socket.close()

    async def marker(self):
        """Marks the chat read again and again: each mark is a roster event
        of its own, built while the renames go on."""
        client = await connect(self.port)
        while not self.stop.is_set() and not self.deleted.is_set():
            await client.reply("chats.mark_read", {"chat_id": self.chat_id})
        await client.socket.close()

    async def keyer(self, models_url):
        """Sets the bot's model key again and again: each is a roster event
        of its own here, and a credentials blob the other Device applies."""
        client = await connect(self.port)
        while not self.stop.is_set():
            await client.reply("providers.connect_anthropic", {"api_key": "sk-test", "base_url": models_url})
        await client.socket.close()

    async def renamer(self, series, renames, titles_seen):
        """Renames the chat `series`-1, `series`-2, … one after the other."""
        client = await connect(self.port, keep_events=True)
        for number in range(1, renames + 1):
            if self.stop.is_set():
                break
            await client.reply("chats.rename", {"chat_id": self.chat_id, "title": "%s-%d" % (series, number)})
        await client.drain()
        titles_seen.append(client.events)
        await client.socket.close()

    def run(self, chat_id, renames, titles_seen):
        self.chat_id = chat_id
        return ([self.sender(i) for i in range(SENDERS)] +
                [self.renamer("%s%d" % (self.name, i + 1), renames, titles_seen) for i in range(RENAMERS)] +
                [self.marker() for _ in range(MARKERS)])


def titles_in_events(events, chat_id):
    titles = []
    for event in events:
        if event.get("event") != "roster.changed":
            continue
        for chat in event.get("data", {}).get("chats", []):
            if chat.get("id") == chat_id:
                titles.append(chat.get("title"))
    return titles


def check_titles_in_order(device, events_by_client, chat_id):
    """Each client saw each renamer's titles in the order it set them: an
    older title never follows a newer one."""
    for events in events_by_client:
        newest = {}
        for title in titles_in_events(events, chat_id):
            series, _, number = title.rpartition("-") if isinstance(title, str) else ("", "", "")
            if not series or series[0] not in "AB" or not number.isdigit():
                continue
            if int(number) < newest.get(series, 0):
                fail("a client of %s saw the title %s after %s-%d" % (device, title, series, newest[series]))
            newest[series] = max(newest.get(series, 0), int(number))


async def deletion_race(a_port, b_port, a, b, bot_id, number):
    chat = (await a.call("chats.create", {"title": "Doomed %d" % number, "bot_ids": [bot_id]}))["chat"]
    chat_id = chat["id"]
    await wait_for_chat(b, chat_id)
    writers = [Writers("A", a_port), Writers("B", b_port)]
    seen = []
    tasks = [asyncio.ensure_future(job) for w in writers for job in w.run(chat_id, 10 ** 6, seen)]
    deadline = time.monotonic() + 120
    while min(len(w.acknowledged) for w in writers) < SENDS_BEFORE_DELETE:
        if time.monotonic() > deadline:
            fail("the writers acknowledged only %r" % [len(w.acknowledged) for w in writers])
        await asyncio.sleep(0.05)
    await a.call("chats.delete", {"chat_id": chat_id})
    for w in writers:
        w.deleted.set()
    # The renamers stop with the senders.
    await asyncio.gather(*[t for i, t in enumerate(tasks) if i % PER_DEVICE < SENDERS])
    for w in writers:
        w.stop.set()
    await asyncio.gather(*tasks)

    (a_chats, a_held), (b_chats, b_held) = await settled(a, b, chat_id)
    if a_chats != b_chats:
        fail("round %d: the Devices end with different chats: A %r, B %r" % (number, a_chats, b_chats))
    if chat_id not in a_chats:
        return "deleted"
    if a_held != b_held:
        only_a, only_b = set(a_held) - set(b_held), set(b_held) - set(a_held)
        fail("round %d: the chat stands with %d messages only on A and %d only on B" %
             (number, len(only_a), len(only_b)))
    for w in writers:
        missing = [text for message_id, text in w.acknowledged if a_held.get(message_id) != text]
        if missing:
            fail("round %d: the chat stands without %d of %s's %d acknowledged sends, e.g. %r" %
                 (number, len(missing), w.name, len(w.acknowledged), missing[:3]))
    return "kept whole"


async def rename_race(a_port, b_port, a, b, bot_id, models_url):
    chat = (await a.call("chats.create", {"title": "Twin", "bot_ids": [bot_id]}))["chat"]
    chat_id = chat["id"]
    await wait_for_chat(b, chat_id)
    writers = [Writers("A", a_port), Writers("B", b_port)]
    seen = {"A": [], "B": []}
    # Readers that only watch, one per Device.
    readers = {"A": await connect(a_port, True), "B": await connect(b_port, True)}
    tasks = [asyncio.ensure_future(job) for w in writers for job in w.run(chat_id, RENAMES, seen[w.name])]
    keyers = [asyncio.ensure_future(writers[0].keyer(models_url))]
    await asyncio.gather(*[t for i, t in enumerate(tasks) if SENDERS <= i % PER_DEVICE < SENDERS + RENAMERS])
    for w in writers:
        w.stop.set()
    await asyncio.gather(*keyers, *tasks)
    (a_chats, a_held), (b_chats, b_held) = await settled(a, b, chat_id)
    for name, reader in readers.items():
        await reader.drain()
        seen[name].append(reader.events)
        await reader.socket.close()
    if a_chats != b_chats:
        fail("after the renames the Devices end with different chats: A %r, B %r" % (a_chats, b_chats))
    title = a_chats.get(chat_id)
    series = {"%s%d" % (device, i + 1) for device in "AB" for i in range(RENAMERS)}
    if not isinstance(title, str) or title.rpartition("-")[0] not in series:
        fail("the chat ends titled %r" % title)
    if a_held != b_held:
        fail("after the renames the chat holds %d messages on A and %d on B" % (len(a_held), len(b_held)))
    for w in writers:
        missing = [text for message_id, text in w.acknowledged if a_held.get(message_id) != text]
        if missing:
            fail("after the renames %d of %s's %d acknowledged sends are missing, e.g. %r; held %d" % (len(missing), w.name, len(w.acknowledged), missing[:3], len(a_held)))
    for name in ("A", "B"):
        check_titles_in_order(name, seen[name], chat_id)


async def races(a_port, b_port, models_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % a_port, max_size=None, ping_interval=None) as a_socket, \
            websockets.connect("ws://127.0.0.1:%d/ws" % b_port, max_size=None, ping_interval=None) as b_socket:
        a, b = Socket(a_socket), Socket(b_socket)
        created = await a.call("identity.create", {"device_name": "Phone"})
        b_id = await restore(b, created["phrase"], 30)
        await wait_for_device(a, b_id)
        await wait_for_device(b, created["device_id"])
        # The group's bot runs on A; B's sends reach it as jobs through the relay.
        await a.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": models_url})
        bot = await a.call("bots.create", {"name": "Ada", "provider": "anthropic", "model": "claude-opus-9",
                                           "thinking": "off", "runner_id": created["device_id"]})
        endings = [await deletion_race(a_port, b_port, a, b, bot["bot"]["id"], n) for n in range(1, ROUNDS + 1)]
        await rename_race(a_port, b_port, a, b, bot["bot"]["id"], models_url)
        return endings


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, relay_program = sys.argv[1:]
    models = ScriptedMessages([])
    models.replies = Endless()
    threading.Thread(target=models.serve_forever, daemon=True).start()
    models_url = "http://127.0.0.1:%d" % models.server_address[1]
    peer = Peer(relay_program)
    serves = []
    try:
        with tempfile.TemporaryDirectory() as root:
            for name in ("a", "b"):
                folder = os.path.join(root, name)
                os.makedirs(folder)
                log = open(os.path.join(folder, "serve.log"), "wb")
                serves.append(start_serve(program, os.path.join(folder, "home"),
                                          serve_environment(folder, ZELTO_RELAY_URL=peer.url), stderr=log))
            endings = asyncio.run(races(serves[0][1], serves[1][1], models_url))
    finally:
        for serve, _ in serves:
            stop(serve)
        peer.close()
        models.shutdown()
    print("ok: the deleted chat ended %s" % ", ".join(endings))


if __name__ == "__main__":
    main()
