#!/usr/bin/env python3
"""`zelto serve` against a relay that plants, swaps and trickles, tried as a new user would.

Starts the fake relay as a program and `zelto serve --ready-stdout --port 0`
on a fresh data folder A syncing through it; over /ws A creates the
identity, and another Device of the identity joins from the relay program.
The checks:

- the relay seals an account key of its own to the identity's content key
  (which it knows) and lists it after A's, bare and with a signature of its
  own: a second serve R restoring from A's backup phrase takes A's key, not
  the relay's, and logs the refusal;
- the other Device uploads two attachments and the relay serves the first
  one's sealed bytes for the second: files.path on A answers that the
  relay's copy is not that attachment and stores nothing;
- the relay answers a listing with a blob of seq 2^62 and no seq of its
  own: A refuses the listing and asks on from where it was, not from 2^62
  (which would skip everything the relay lists later);
- the relay answers each listing with one more tiny blob that opens to
  nothing: a bot made on A meanwhile still reaches the relay within a few
  seconds, and the refusals are not logged one line a blob.

    relay_trust_as_new_user.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM
"""
import asyncio
import hashlib
import json
import os
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Exits with 77 when python3-websockets is missing.
from bot_turn_as_new_user import Client, fail, websockets  # noqa: E402
from relay_peer import Peer, b64url  # noqa: E402
from relayed_attachment_as_new_user import wait_for, wait_for_device  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402
from untrusted_relay_as_new_user import read_log  # noqa: E402

UNVOUCHED = "refused key blobs the identity did not sign"
NOT_THAT = "the relay's copy of notes.txt is not that attachment"
UNOPENED_CHAT = "chat blob error="
LISTING_WITHOUT_SEQ = "bad listing: blobs without an integer seq"


def account_key(home):
    with open(os.path.join(home, "machine.json"), encoding="utf-8") as machine:
        return json.load(machine)["account_dek"]


def kinds_at_relay(peer):
    return peer.ask("keep_blobs")["kinds"]


async def planted_key_at_restore(program, root, environment, peer, home, phrase):
    """R restores from the phrase after the relay planted a key of its own."""
    await wait_for("A's key blob at the relay", lambda: "key" in kinds_at_relay(peer), 30)
    planted = peer.ask("plant_key", home=home)["key"]
    r_home = os.path.join(root, "restored")
    r_log = os.path.join(root, "restored.log")
    with open(r_log, "wb") as log:
        serve, port = start_serve(program, r_home, environment, stderr=log)
    try:
        async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
            await Client(socket).call("identity.restore", {"phrase": phrase, "device_name": "Rack"})
    finally:
        stop(serve)
    restored = account_key(r_home)
    if restored == planted:
        fail("the restored Device took the relay's account key")
    if restored != account_key(home):
        fail("the restored Device holds another account key than the identity's")
    if UNVOUCHED not in read_log(r_log):
        fail("the planted key blobs were refused without a log line")


async def swapped_attachment(client, peer, home):
    """The relay serves one attachment's sealed bytes for another's id."""
    first, second = b"the first attachment, a little longer", b"the second one"
    peer.ask("file", id="att-first-0001", data=b64url(first))
    peer.ask("file", id="att-second-001", data=b64url(second))
    peer.ask("swap_file", **{"from": "att-first-0001", "to": "att-second-001"})
    for size in (len(second), len(first)):
        record = {"id": "att-second-001", "name": "notes.txt", "mime": "text/plain", "size": size,
                  "sha256": hashlib.sha256(second).hexdigest()}
        answer = await client.ask("files.path", {"attachment": record})
        if answer.get("error", {}).get("message") != NOT_THAT:
            fail("files.path of the swapped attachment answered %r" % answer)
        if os.path.exists(os.path.join(home, "files", "att-second-001")):
            fail("the swapped bytes were stored")


def listing_sinces(peer):
    """Where each catch-up listing started (the key lookups start at 0 by design)."""
    sinces = []
    for route in peer.routes("GET /v1/blobs"):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(route.split(" ", 1)[1]).query)
        if "since" in query and "roster" in query.get("kinds", [""])[0].split(","):
            sinces.append(int(query["since"][0]))
    return sinces


async def seqless_listing(peer, log_path):
    """A listing that cannot say where it ends leaves the cursor where it was."""
    before = listing_sinces(peer)
    peer.ask("seqless")
    peer.ask("republish")
    await wait_for("a listing after the seq-less one", lambda: len(listing_sinces(peer)) > len(before) + 1, 30)
    peer.ask("republish")
    await wait_for("another listing", lambda: len(listing_sinces(peer)) > len(before) + 2, 30)
    after = listing_sinces(peer)[len(before):]
    if before and (min(after) < max(before) or max(after) > max(before) + 1000):
        fail("after the seq-less listing A listed from %d, having been at %d" % (max(after), max(before)))
    if LISTING_WITHOUT_SEQ not in read_log(log_path):
        fail("the seq-less listing was not logged as a bad listing")


async def trickled_listing(client, peer, device_id, log_path):
    """Every listing brings one more tiny blob; a bot made meanwhile goes out."""
    uploads = len(peer.routes("PUT /v1/blobs"))
    peer.ask("trickle", count=100000)
    # A change from the other Device starts the catch-up the relay trickles.
    peer.ask("republish")
    await wait_for("the trickle", lambda: UNOPENED_CHAT in read_log(log_path), 30)
    asked = time.monotonic()
    await client.call("bots.create", {"name": "Bo", "provider": "anthropic", "model": "claude-opus-9",
                                      "thinking": "off", "runner_id": device_id})
    # The roster takes the place of the one before it at the relay: its upload is what shows.
    await wait_for("the new bot's roster at the relay", lambda: len(peer.routes("PUT /v1/blobs")) > uploads, 10)
    if time.monotonic() - asked > 6:
        fail("the trickle held the new roster back for %.1f s" % (time.monotonic() - asked))
    lines = read_log(log_path).count(UNOPENED_CHAT)
    if lines > 3:
        fail("the trickled blobs were logged %d times" % lines)


async def talk(program, root, environment, peer, home, log_path, port):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await planted_key_at_restore(program, root, environment, peer, home, identity["phrase"])
        joined = peer.ask("join", home=home, name="Laptop")
        await wait_for_device(client, joined["peer"], 20)
        await swapped_attachment(client, peer, home)
        await seqless_listing(peer, log_path)
        await trickled_listing(client, peer, identity["device_id"], log_path)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, relay_program = sys.argv[1], sys.argv[2]
    peer = Peer(relay_program)
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        environment = serve_environment(root, ZELTO_RELAY_URL=peer.url)
        log_path = os.path.join(root, "serve.log")
        with open(log_path, "wb") as log:
            serve, port = start_serve(program, home, environment, stderr=log)
        try:
            asyncio.run(talk(program, root, environment, peer, home, log_path, port))
        finally:
            stop(serve)
            peer.close()
    print("ok")


if __name__ == "__main__":
    main()
