#!/usr/bin/env python3
"""A plugin's browser sign-in carried by another Device, tried as a new user would.

Starts the fake relay as a program, the SDK's OAuth fixture with node (an MCP
server behind the SDK's own authorization server, which approves at once and
redirects to the redirect URI), and two `zelto serve --ready-stdout --port 0`
on fresh data folders syncing through that relay: A, the Device in front of
the user, whose BROWSER is a stub that runs `curl -sL` on its argument
(xdg-open runs it where no desktop is found), and R, the Runner that holds the
plugin. A creates the identity, R restores it from the backup phrase, and R
installs a plugin "Docs" whose one server is the fixture. The checks:

- on A, `plugins.connect` without `runner_id` or `plugin_id` is refused in
  that order, and for A's own id the arm runs on A (the plugin is not there);
- `plugins.connect` on A for R's plugin answers R's reply, the stub follows the
  authorization server's redirect to A's loopback listener and gets the page
  "Signed in to Docs" (the name R's Device record gives), A broadcasts
  `plugin.auth.done` with exactly `plugin_id` and `sign_in` before the code
  reaches the token endpoint, and R finishes the sign-in: the plugin is ready,
  R's secrets.json keeps the sign-in, and neither data folder holds the
  access token in the clear; A's listener is closed;
- a browser that fails to open: "Cannot open the browser: …" as the answer,
  and the event; a browser left alone: a newer sign-in ends the waiting
  one, `plugins.auth.cancel` with its id the newer, each with the event and
  its listener closed;
- from a third Device of the identity (the relay program's peer): for a
  redirect URI that is not a loopback callback R answers no sign-in and
  signs in with its own browser (the code comes back to R's own listener),
  and R refuses to finish a sign-in that is over;
- a bot on R (its model a scripted Messages API) posts sign-in cards for
  Docs, signed out again: `chats.permission` "deny" on A goes to R, which
  marks the card denied, and starts no sign-in; "allow" on the next card
  takes the same road with "permission.answer": the event, A's listener
  closed, the plugin ready again and the card "connected", "Signed in to
  Docs." on R and, through the relay, on A.

    plugin_sign_in_across_devices.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM OAUTH_FIXTURE NODE_MODULES
"""
import asyncio
import json
import os
import socket
import sys
import tempfile
import threading
import time
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import ScriptedMessages, text_reply, tool_call_reply  # noqa: E402
from oauth_fixture import (Fixture, browser_stub, check_token_kept_hidden, desktopless, fail,  # noqa: E402
                           require_tools, shown_page)
from relay_peer import Peer  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

PLUGIN = "docs"


class Socket:
    """One /ws connection; keeps every event it passes with the time it came."""

    def __init__(self, socket):
        self.socket = socket
        self.events = []
        self.next_id = 0

    async def read(self, timeout):
        message = json.loads(await asyncio.wait_for(self.socket.recv(), timeout))
        if "event" in message:
            self.events.append((time.time(), message))
        return message

    async def reply(self, method, params, timeout=90):
        """The whole reply: {"result"} or {"error"}."""
        self.next_id += 1
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        while True:
            message = await self.read(max(deadline - time.monotonic(), 0.01))
            if message.get("id") == self.next_id and "event" not in message:
                return message

    async def call(self, method, params, timeout=90):
        answer = await self.reply(method, params, timeout)
        if "error" in answer:
            fail("%s answered %r" % (method, answer))
        return answer["result"]

    async def refusal(self, method, params):
        answer = await self.reply(method, params)
        error = answer.get("error")
        if error is None:
            fail("%s %r was not refused: %r" % (method, params, answer))
        return error.get("message") if isinstance(error, dict) else error

    async def wait_for(self, what, found, seconds):
        """The first kept or later event for which `found` gives something."""
        deadline = time.monotonic() + seconds
        seen = 0
        while True:
            for at, event in self.events[seen:]:
                value = found(event)
                if value:
                    return at, value
            seen = len(self.events)
            left = deadline - time.monotonic()
            if left <= 0:
                fail("no %s within %d s" % (what, seconds))
            try:
                await self.read(left)
            except asyncio.TimeoutError:
                pass


def listed_device(device_id, with_plugin=None):
    """An event test: the Device's record when a roster listing holds it."""
    def found(message):
        if message.get("event") not in ("roster.changed", "snapshot"):
            return None
        for device in message.get("data", {}).get("devices", []):
            plugins = [p.get("id") for p in device.get("plugins", [])]
            if device.get("id") == device_id and (with_plugin is None or with_plugin in plugins):
                return device
        return None
    return found


def auth_done(message):
    return message.get("data") if message.get("event") == "plugin.auth.done" else None


def sign_in_card(decision, other_than=None):
    """An event test: the chat and message of a sign-in card of Docs with
    that decision, added or updated, and not the message `other_than`."""
    def found(event):
        if event.get("event") not in ("message.added", "message.updated"):
            return None
        message = event.get("data", {}).get("message", {})
        body = message.get("body", {})
        if body.get("tool") != "connect" or body.get("plugin_id") != PLUGIN or body.get("decision") != decision:
            return None
        if message.get("id") == other_than:
            return None
        return {"chat_id": event["data"]["chat_id"], "message_id": message["id"], "body": body}
    return found


async def wait_for_state(asker, r_id, state, seconds):
    deadline = time.monotonic() + seconds
    while True:
        detail = await asker.call("plugins.detail", {"runner_id": r_id, "plugin_id": PLUGIN})
        if detail.get("status", {}).get("state") == state:
            return detail
        if time.monotonic() > deadline:
            fail("Docs on R did not become %s: %r" % (state, detail))
        await asyncio.sleep(0.2)


async def card_reads(device, name, card, decision, summary):
    """Waits until the card as `device` keeps it reads `decision` and
    `summary`: on R, where its bot runs and decides it, and on A, which gets
    each of the card's later states through the relay."""
    deadline = time.monotonic() + 30
    while True:
        messages = (await device.call("chats.messages", {"chat_id": card["chat_id"]}))["messages"]
        bodies = [m["body"] for m in messages if m["id"] == card["message_id"]]
        if bodies and bodies[0].get("decision") == decision and bodies[0].get("summary") == summary:
            return
        if time.monotonic() > deadline:
            fail("the card on %s reads %r, not %s" % (name, bodies, decision))
        await asyncio.sleep(0.2)


async def card_on_both(a, r, card, decision, summary):
    await card_reads(r, "R", card, decision, summary)
    await card_reads(a, "A", card, decision, summary)


def manifest(fixture_port):
    return {"id": PLUGIN, "name": "Docs", "description": "Docs behind a sign-in", "version": "1.0.0",
            "icon": "doc.richtext", "servers": {"main": {
                "type": "http", "url": "http://127.0.0.1:%d/mcp" % fixture_port, "auth": {"type": "oauth"}}}}


def listener_port(url):
    """The port of the loopback callback named in an authorization URL."""
    redirect = parse_qs(urlsplit(url).query).get("redirect_uri", [""])[0]
    if not redirect.startswith("http://127.0.0.1:") or not redirect.endswith("/callback"):
        fail("the authorization URL sends the browser to %r" % redirect)
    return urlsplit(redirect).port


def refuses_connections(port):
    try:
        socket.create_connection(("127.0.0.1", port), 2).close()
        return False
    except OSError:
        return True


async def until_closed(port, seconds):
    deadline = time.monotonic() + seconds
    while not refuses_connections(port):
        if time.monotonic() > deadline:
            fail("the callback port %d still takes connections" % port)
        await asyncio.sleep(0.05)


async def restore(runner, phrase, seconds):
    """identity.restore, again while the relay has no account key yet (A has
    not synced it)."""
    deadline = time.monotonic() + seconds
    while True:
        answer = await runner.reply("identity.restore", {"phrase": phrase, "device_name": "Rack"})
        if "result" in answer:
            return answer["result"]["device_id"]
        if time.monotonic() > deadline:
            fail("identity.restore answered %r" % answer)
        await asyncio.sleep(0.2)


async def talk(a_port, r_port, fixture, models_url, a_folder, r_folder, peer, r_home):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % a_port, max_size=None) as a_socket, \
            websockets.connect("ws://127.0.0.1:%d/ws" % r_port, max_size=None) as r_socket:
        a, r = Socket(a_socket), Socket(r_socket)
        created = await a.call("identity.create", {"device_name": "Ann"})
        a_id = created["device_id"]
        r_id = await restore(r, created["phrase"], 30)
        installed = await r.call("plugins.install", {"runner_id": r_id, "manifest": manifest(fixture.port)})
        if installed["status"]["state"] == "ready":
            fail("Docs is ready before any sign-in: %r" % installed)
        await a.wait_for("R with Docs in A's roster", listed_device(r_id, PLUGIN), 30)
        await r.wait_for("A in R's roster", listed_device(a_id), 30)

        # The checks of the method come first, in order; A's own id runs here.
        refusals = [({"plugin_id": PLUGIN}, "missing runner_id"),
                    ({"runner_id": r_id}, "missing plugin_id"),
                    ({"runner_id": a_id, "plugin_id": PLUGIN, "server": 5}, "Unknown plugin")]
        for params, expected in refusals:
            got = await a.refusal("plugins.connect", params)
            if got != expected:
                fail("plugins.connect %r answered %r, not %r" % (params, got, expected))

        # A browser that does not open withdraws the sign-in.
        open(os.path.join(a_folder, "broken"), "w").close()
        got = await a.refusal("plugins.connect", {"runner_id": r_id, "plugin_id": PLUGIN})
        if not got.startswith("Cannot open the browser: "):
            fail("a browser that fails to open gave %r" % got)
        _, done = await a.wait_for("plugin.auth.done of the withdrawn sign-in", auth_done, 30)
        if sorted(done) != ["plugin_id", "sign_in"] or done["plugin_id"] != PLUGIN:
            fail("plugin.auth.done carries %r" % done)
        withdrawn = done["sign_in"]
        os.remove(os.path.join(a_folder, "broken"))
        a.events.clear()

        # A user who never signs in: a newer sign-in withdraws the waiting
        # one, and plugins.auth.cancel the newer.
        open(os.path.join(a_folder, "idle"), "w").close()
        first = await a.call("plugins.connect", {"runner_id": r_id, "plugin_id": PLUGIN})
        second = await a.call("plugins.connect", {"runner_id": r_id, "plugin_id": PLUGIN})
        _, done = await a.wait_for("plugin.auth.done of the replaced sign-in", auth_done, 30)
        if done != {"plugin_id": PLUGIN, "sign_in": first["sign_in"]}:
            fail("a newer sign-in ended %r, not %r" % (done, first["sign_in"]))
        await until_closed(listener_port(first["url"]), 10)
        if refuses_connections(listener_port(second["url"])):
            fail("the newer sign-in's listener is closed")
        a.events.clear()
        await a.call("plugins.auth.cancel", {"sign_in": second["sign_in"]})
        _, done = await a.wait_for("plugin.auth.done of the cancelled sign-in", auth_done, 30)
        if done != {"plugin_id": PLUGIN, "sign_in": second["sign_in"]}:
            fail("plugins.auth.cancel ended %r, not %r" % (done, second["sign_in"]))
        await until_closed(listener_port(second["url"]), 10)
        os.remove(os.path.join(a_folder, "idle"))
        a.events.clear()

        # The whole road.
        asked_at = time.time()
        reply = await a.call("plugins.connect", {"runner_id": r_id, "plugin_id": PLUGIN})
        if sorted(reply) != ["message", "sign_in", "url"] or reply["message"] != "Open the Docs sign-in page on Ann.":
            fail("plugins.connect answered %r" % reply)
        if not reply["url"].startswith("http://127.0.0.1:%d/authorize?" % fixture.port):
            fail("the sign-in page is %r" % reply["url"])
        if reply["sign_in"] == withdrawn:
            fail("the new sign-in has the withdrawn one's id")
        port = listener_port(reply["url"])
        done_at, done = await a.wait_for("plugin.auth.done", auth_done, 60)
        if done != {"plugin_id": PLUGIN, "sign_in": reply["sign_in"]}:
            fail("plugin.auth.done carries %r for %r" % (done, reply["sign_in"]))
        await until_closed(port, 10)
        await wait_for_state(a, r_id, "ready", 30)
        tokens = [at for at in fixture.times("POST /token") if at >= asked_at]
        if len(tokens) != 1:
            fail("the token endpoint was asked %d times for one sign-in" % len(tokens))
        if not done_at < tokens[0]:
            fail("plugin.auth.done came %.3f s after the code exchange" % (done_at - tokens[0]))
        if "<h2>Signed in to Docs</h2>" not in shown_page(a_folder):
            fail("the browser was shown %r" % shown_page(a_folder))

        # Another Device of the identity, through the same gate.
        joined = peer.ask("join", home=r_home, name="Tablet")
        await r.wait_for("the peer in R's roster", listed_device(joined["peer"]), 30)
        if os.path.exists(os.path.join(r_folder, "page.html")):
            fail("R opened a browser for a sign-in A carries")
        elsewhere = peer.call("plugins.connect", {"plugin_id": PLUGIN, "server": None,
                                                  "redirect_uri": "http://localhost:%d/callback" % port})
        if elsewhere.get("body") != {"message": "Opened the Docs sign-in page in the browser on this Runner.",
                                     "sign_in": None, "url": None}:
            fail("a redirect URI on localhost got %r" % elsewhere)
        # The code comes back to R's own loopback listener, never to the
        # address the asker named.
        deadline = time.monotonic() + 30
        while "<h2>Signed in to Docs</h2>" not in shown_page(r_folder, missing=""):
            if time.monotonic() > deadline:
                fail("R's own browser sign-in did not end on R's page")
            await asyncio.sleep(0.1)
        over = peer.call("plugins.sign_in.finish", {"plugin_id": PLUGIN, "sign_in": reply["sign_in"],
                                                    "url": "http://127.0.0.1:%d/callback?code=x&state=y" % port})
        if over.get("error") != "That sign-in is over. Start it again.":
            fail("finishing a sign-in that is over answered %r" % over)
        await wait_for_state(a, r_id, "ready", 30)

        # Sign-in cards that a bot on R posts: denied on A, the answer goes
        # to R and no listener opens; allowed on A, the same road as above
        # with "permission.answer", and the card connected.
        await a.call("plugins.sign_out", {"runner_id": r_id, "plugin_id": PLUGIN})
        await wait_for_state(a, r_id, "needs_auth", 30)
        await r.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": models_url})
        bot = await r.call("bots.create", {"name": "Ada", "provider": "anthropic", "model": "claude-opus-9",
                                           "thinking": "off", "runner_id": r_id})
        a.events.clear()
        await r.call("chats.send", {"chat_id": bot["chat_id"], "text": "Connect Docs."})
        _, denied = await a.wait_for("the first sign-in card on A", sign_in_card("pending"), 60)
        answered = await a.call("chats.permission", {"chat_id": denied["chat_id"], "message_id": denied["message_id"],
                                                     "decision": "deny"})
        if answered != {"answered": True}:
            fail("chats.permission deny answered %r" % answered)
        await card_on_both(a, r, denied, "denied", "Sign in to Docs on Rack.")

        # Events kept from here on: a sign-in the denial started would end
        # with its own plugin.auth.done once the next one begins.
        await r.call("chats.send", {"chat_id": bot["chat_id"], "text": "Try again."})
        _, card = await a.wait_for("the second sign-in card on A",
                                   sign_in_card("pending", other_than=denied["message_id"]), 60)
        answered = await a.call("chats.permission", {"chat_id": card["chat_id"], "message_id": card["message_id"],
                                                     "decision": "allow"})
        if sorted(answered) != ["answered", "sign_in", "url"] or answered["answered"] is not True:
            fail("chats.permission answered %r" % answered)
        _, done = await a.wait_for("plugin.auth.done of the card's sign-in", auth_done, 60)
        if done != {"plugin_id": PLUGIN, "sign_in": answered["sign_in"]}:
            fail("plugin.auth.done carries %r for %r" % (done, answered["sign_in"]))
        if [auth_done(event) for _, event in a.events if auth_done(event)] != [done]:
            fail("the denied card started a sign-in of its own")
        await until_closed(listener_port(answered["url"]), 10)
        await wait_for_state(a, r_id, "ready", 30)
        await card_on_both(a, r, card, "connected", "Signed in to Docs.")
        return a_id, r_id


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, relay_program, fixture_script, node_modules = sys.argv[1:]
    require_tools(node_modules)
    fixture = Fixture(fixture_script, node_modules)
    # The bot's model: twice it asks for the sign-in card, then says so.
    models = ScriptedMessages([tool_call_reply("toolu_1", "connect_plugin", {"plugin": PLUGIN}),
                               text_reply("Tap Sign in on the card."),
                               tool_call_reply("toolu_2", "connect_plugin", {"plugin": PLUGIN}),
                               text_reply("Tap Sign in on the new card.")])
    threading.Thread(target=models.serve_forever, daemon=True).start()
    models.url = "http://127.0.0.1:%d" % models.server_address[1]
    peer = Peer(relay_program)
    serves = []
    try:
        with tempfile.TemporaryDirectory() as root:
            a_folder, r_folder = os.path.join(root, "a"), os.path.join(root, "r")
            os.makedirs(a_folder)
            os.makedirs(r_folder)
            a_home, r_home = os.path.join(a_folder, "home"), os.path.join(r_folder, "home")
            a_serve, a_port = start_serve(program, a_home, desktopless(serve_environment(
                a_folder, ZELTO_RELAY_URL=peer.url, BROWSER=browser_stub(a_folder))))
            serves.append(a_serve)
            # R's stub leaves a page behind only when R opens a browser.
            r_serve, r_port = start_serve(program, r_home, desktopless(serve_environment(
                r_folder, ZELTO_RELAY_URL=peer.url, BROWSER=browser_stub(r_folder))))
            serves.append(r_serve)
            asyncio.run(talk(a_port, r_port, fixture, models.url, a_folder, r_folder, peer, r_home))
            check_secrets(a_home, r_home, fixture)
    finally:
        for serve in serves:
            stop(serve)
        peer.close()
        fixture.close()
        models.shutdown()
    print("ok")


def check_secrets(a_home, r_home, fixture):
    """R keeps the sign-in, but neither data folder holds the access token in
    the clear."""
    with open(os.path.join(r_home, "plugins", "secrets.json")) as file:
        if PLUGIN not in json.load(file):
            fail("R's secrets.json keeps nothing for Docs")
    check_token_kept_hidden(fixture, [a_home, r_home], count=3)


if __name__ == "__main__":
    main()
