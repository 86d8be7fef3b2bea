#!/usr/bin/env python3
"""Ten bots' long replies streamed at once, watched as a new user would.

Starts a python3 Messages-API server on 127.0.0.1 that answers every turn
with one long reply sent in one burst (1,500 text deltas, a paragraph every
25), then `zelto serve --ready-stdout --port 0` on a fresh data folder. Over
/ws it makes ten bots and sends each chat a message at once, so serve reads
the replies faster than it shows them. For every chat the checks read what
the client was shown of the bot's reply:

- the reply is one message, first added, then updated;
- every text shown is a prefix of the model's whole text, and each is at
  least as long as the one before it;
- the last one shown is the whole text, complete, before its job.finished;
- the stored message is the same text.

    streamed_replies_as_new_user.py ZELTO_PROGRAM
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import (Client, ScriptedMessages, fail, program_argument, sse,  # noqa: E402
                                  talk_to_serve)
import threading  # noqa: E402

BOTS = 10
DELTAS = 1500
PARAGRAPH_EVERY = 25


def delta_texts():
    texts = []
    for index in range(DELTAS):
        text = "w%d " % index
        if index % PARAGRAPH_EVERY == PARAGRAPH_EVERY - 1:
            text += "\n\n"
        texts.append(text)
    return texts


def long_reply():
    parts = [
        sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 30}}}),
        sse("content_block_start", {"type": "content_block_start", "index": 0,
                                    "content_block": {"type": "text", "text": ""}}),
    ]
    for text in delta_texts():
        parts.append(sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                                 "delta": {"type": "text_delta", "text": text}}))
    parts += [
        sse("content_block_stop", {"type": "content_block_stop", "index": 0}),
        sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn"},
                              "usage": {"output_tokens": DELTAS}}),
        sse("message_stop", {"type": "message_stop"}),
    ]
    return "".join(parts)


class ManyAtOnce(ScriptedMessages):
    # The default listen queue of five drops some of ten connects made at once.
    request_queue_size = 64


async def talk(port, server_url, whole):
    import websockets
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server_url})
        chats = []
        for index in range(BOTS):
            created = await client.call("bots.create", {
                "name": "Bot%d" % index, "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
                "runner_id": identity["device_id"]})
            chats.append(created["chat_id"])
        for chat_id in chats:
            client.next_id += 1
            await socket.send(json.dumps({"id": client.next_id, "method": "chats.send",
                                          "params": {"chat_id": chat_id, "text": "Go."}}))
        shown = {chat_id: [] for chat_id in chats}  # (event, message) of the chat's bot messages
        finished = set()
        while len(finished) < BOTS:
            event = await client.read(120)
            name = event.get("event")
            data = event.get("data") or {}
            if name == "job.finished":
                finished.add(data.get("chat_id"))
            elif name in ("message.added", "message.updated"):
                message = data.get("message", {})
                if message.get("author", {}).get("kind") == "bot" and data.get("chat_id") in shown:
                    if data["chat_id"] in finished:
                        fail("a chat was shown its reply after its job finished")
                    shown[data["chat_id"]].append((name, message))
        for chat_id in chats:
            check_chat(chat_id, shown[chat_id], whole)
            page = await client.call("chats.messages", {"chat_id": chat_id, "limit": 50})
            stored = [m for m in page["messages"] if m.get("author", {}).get("kind") == "bot"]
            if len(stored) != 1 or stored[0].get("body", {}).get("text") != whole:
                fail("the stored reply of a chat is not the model's text: %r" %
                     [m.get("body", {}).get("text", "")[:80] for m in stored])


def check_chat(chat_id, shown, whole):
    if not shown:
        fail("chat %s was shown no reply" % chat_id)
    ids = {message.get("id") for _, message in shown}
    if len(ids) != 1:
        fail("chat %s was shown %d bot messages for one reply" % (chat_id, len(ids)))
    if shown[0][0] != "message.added" or any(name != "message.updated" for name, _ in shown[1:]):
        fail("chat %s was shown its reply as %r" % (chat_id, [name for name, _ in shown]))
    length = 0
    for _, message in shown:
        text = message.get("body", {}).get("text", "")
        if not whole.startswith(text):
            fail("chat %s was shown a text that is not a prefix of the reply: %r" % (chat_id, text[-80:]))
        if len(text) < length:
            fail("chat %s was shown a shorter text after a longer one" % chat_id)
        length = len(text)
    last = shown[-1][1]
    if last.get("body", {}).get("text") != whole or last.get("state", {}).get("kind") != "complete":
        fail("chat %s was last shown %r, %r" % (chat_id, last.get("state"), last.get("body", {}).get("text", "")[-80:]))


def main():
    program = program_argument(__doc__)
    whole = "".join(delta_texts()).strip()
    server = ManyAtOnce([long_reply()] * BOTS)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as root:
        talk_to_serve(program, root, server, lambda port: talk(port, server_url, whole))
    print("ok")


if __name__ == "__main__":
    main()
