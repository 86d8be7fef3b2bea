#!/usr/bin/env python3
"""`zelto serve` against a relay that turns hostile, tried as a new user would.

Starts a scripted Messages API and the fake relay as a program, then `zelto
serve --ready-stdout --port 0` on a fresh data folder syncing through it.
Over /ws it creates the identity, connects Anthropic to the scripted server
and makes a bot hosted here; another Device of the identity joins. The
checks:

- a job signed by a key pair of the relay's own, listed among the
  identity's machines and sealed to this Runner, is refused and reaches no
  model; a job of the Device that joined runs, and is refused once that
  Device is unpaired here while the relay goes on listing it;
- old records listed again under new ids change nothing: an old roster
  does not drop the bot and chat made since, nor their messages, an old
  chat change does not bring back a chat deleted here, an old change of a
  message does not replace its newer one nor bring back one removed, an
  old removal does not take away a message brought back since, and
  neither the old machine blob of a Device unpaired here nor a fresh one
  it publishes after a restart brings it back (one WARN);
- a job result signed by the relay's own key pair does not end the job
  sent to the Device that joined; that Device's own result does;
- after a restart, the relay answers the sync upgrade with 410 and the fresh
  sign-in with 404: serve logs that it stopped, `hello` shows the relay
  status, `zelto doctor` names it, and every file of the data folder is
  still there, unchanged where it holds the keys.

    untrusted_relay_as_new_user.py ZELTO_PROGRAM FAKE_RELAY_PROGRAM
"""
import asyncio
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Exits with 77 when python3-websockets is missing.
from bot_turn_as_new_user import Client, ScriptedMessages, fail, text_reply, websockets  # noqa: E402
from relay_peer import Peer  # noqa: E402
from relayed_attachment_as_new_user import wait_for, wait_for_device  # noqa: E402
from serve_process import serve_environment, start_serve, stop  # noqa: E402

REFUSED = "the relay refuses this Device; sync stopped, nothing deleted"
FOREIGN = "reason=the sender is not a machine of this identity"
KEY_FILES = ("identity.json", "machine.json", "credentials.json")
STALE_ROSTER = "refused a roster blob not newer than the roster held"
STALE_CHAT = "refused a chat change made before its chat was deleted here"
STALE_MESSAGE = "refused a message change older than the copy held or than its removal here"
STALE_REMOVAL = "refused a message removal older than the copy held"
UNPAIRED_MACHINE = "refused a machine blob of a Device unpaired here"
FORGED_RESULT = "refused a job result job_id=%s reason=the signature is not the sender's"


def read_log(path):
    with open(path, encoding="utf-8", errors="replace") as log:
        return log.read()


def data_files(home):
    """Every file under the data folder, by its path there; the key files with their bytes."""
    files = {}
    for folder, _, names in os.walk(home):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, home)
            with open(path, "rb") as opened:
                files[relative] = opened.read() if relative in KEY_FILES else None
    return files


def job(job_id, chat_id, bot_id, message_id):
    return {"id": job_id, "chat_id": chat_id, "bot_id": bot_id, "kind": "message", "trigger_message_id": message_id,
            "requested_by": "", "created_at": time.time()}


async def jobs_from_relay(port, server, peer, home, log_path):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server.url})
        created = await client.call("bots.create", {
            "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
            "runner_id": identity["device_id"]})
        chat_id, bot_id = created["chat_id"], created["bot"]["id"]
        joined = peer.ask("join", home=home, name="Laptop")
        await wait_for_device(client, joined["peer"], 20)
        message = {"id": "msg-from-laptop", "chat_id": chat_id, "author": {"kind": "you"},
                   "body": {"kind": "text", "text": "Hello?", "attachments": []},
                   "state": {"kind": "complete"}, "created_at": time.time()}
        peer.ask("chat", blob={"op": "upsert", "message": message})

        stranger = peer.ask("stranger_job", home=home, job=job("job-of-the-relay", chat_id, bot_id, message["id"]))
        await wait_for("the refusal of the relay's job", lambda: FOREIGN in read_log(log_path), 30)
        if stranger["stranger"] not in read_log(log_path):
            fail("the refusal does not name the relay's key")
        if server.bodies:
            fail("the relay's job reached the model")

        peer.ask("job", job=job("job-from-laptop", chat_id, bot_id, message["id"]))
        await wait_for("the joined Device's turn", lambda: server.bodies, 60)
        await old_records_again(client, peer, identity["device_id"], chat_id, log_path)
        await old_message_changes_again(client, peer, log_path)
        await old_removal_again(client, peer, log_path)
        await results_from_the_relay(client, peer, joined, home, log_path)
        await unpaired_device_again(client, peer, joined, log_path)
        await job_of_unpaired_device(server, peer, joined, job("job-of-the-unpaired", chat_id, bot_id, message["id"]),
                                     log_path)
        return identity["device_id"]


async def messages_of(client, chat_id):
    return [m["id"] for m in (await client.call("chats.messages", {"chat_id": chat_id}))["messages"]]


async def old_records_again(client, peer, runner_id, old_chat, log_path):
    """The relay keeps what it holds now, the user makes a bot and deletes the
    first chat, and the relay lists the kept roster and chat changes again."""
    deadline = time.monotonic() + 30
    while not {"roster", "chat"} <= set(peer.ask("keep_blobs")["kinds"]):
        if time.monotonic() > deadline:
            fail("the relay never held a roster and a chat change")
        await asyncio.sleep(0.1)
    created = await client.call("bots.create", {
        "name": "Bea", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off", "runner_id": runner_id})
    new_chat, new_bot = created["chat_id"], created["bot"]["id"]
    later = {"id": "msg-later", "chat_id": new_chat, "author": {"kind": "you"},
             "body": {"kind": "text", "text": "Still here?", "attachments": []},
             "state": {"kind": "complete"}, "created_at": time.time()}
    peer.ask("chat", blob={"op": "upsert", "message": later})
    deadline = time.monotonic() + 30
    while "msg-later" not in await messages_of(client, new_chat):
        if time.monotonic() > deadline:
            fail("the later message never arrived")
        await asyncio.sleep(0.1)
    await client.call("chats.delete", {"chat_id": old_chat})

    if not peer.ask("relist", kind="roster")["relisted"]:
        fail("the relay kept no roster to list again")
    await wait_for("the refusal of the old roster", lambda: STALE_ROSTER in read_log(log_path), 30)
    if not peer.ask("relist", kind="chat")["relisted"]:
        fail("the relay kept no chat change to list again")
    await wait_for("the refusal of the old chat change", lambda: STALE_CHAT in read_log(log_path), 30)

    snapshot = await client.call("bootstrap")
    bots = [b["id"] for b in snapshot["bots"]]
    chats = [c["id"] for c in snapshot["chats"]]
    if new_bot not in bots or new_chat not in chats:
        fail("the old roster dropped the bot or chat made since: bots %r, chats %r" % (bots, chats))
    if old_chat in chats:
        fail("the old chat change brought back the deleted chat")
    if "msg-later" not in await messages_of(client, new_chat):
        fail("the old roster deleted the later chat's messages")


def text_message(message_id, chat_id, text):
    return {"id": message_id, "chat_id": chat_id, "author": {"kind": "you"},
            "body": {"kind": "text", "text": text, "attachments": []},
            "state": {"kind": "complete"}, "created_at": time.time()}


async def texts_of(client, chat_id):
    messages = (await client.call("chats.messages", {"chat_id": chat_id}))["messages"]
    return {m["id"]: m["body"].get("text") for m in messages}


async def until_texts(client, chat_id, ready, what):
    deadline = time.monotonic() + 30
    while True:
        texts = await texts_of(client, chat_id)
        if ready(texts):
            return texts
        if time.monotonic() > deadline:
            fail("no %s: %r" % (what, texts))
        await asyncio.sleep(0.1)


async def old_message_changes_again(client, peer, log_path):
    """The Device that joined writes a message and one it removes later; the
    relay keeps those changes, and lists them again after the message was
    changed and the other removed."""
    snapshot = await client.call("bootstrap")
    chat_id = snapshot["chats"][0]["id"]
    stamp = time.time()
    peer.ask("chat", blob={"op": "upsert", "message": text_message("msg-changed", chat_id, "first"),
                           "changed_at": stamp})
    peer.ask("chat", blob={"op": "upsert", "message": text_message("msg-removed", chat_id, "going"),
                           "changed_at": stamp})
    await until_texts(client, chat_id, lambda t: "msg-changed" in t and "msg-removed" in t, "first messages")
    peer.ask("keep_blobs")
    peer.ask("chat", blob={"op": "upsert", "message": text_message("msg-changed", chat_id, "second"),
                           "changed_at": stamp + 1})
    peer.ask("chat", blob={"op": "remove", "chat_id": chat_id, "message_id": "msg-removed"})
    await until_texts(client, chat_id, lambda t: t.get("msg-changed") == "second" and "msg-removed" not in t,
                      "change and removal")
    if not peer.ask("relist", kind="chat")["relisted"]:
        fail("the relay kept no chat change to list again")
    await wait_for("the refusal of the old message changes", lambda: STALE_MESSAGE in read_log(log_path), 30)
    # Past the refusal of the last relisted change: nothing came back.
    await asyncio.sleep(1)
    texts = await texts_of(client, chat_id)
    if texts.get("msg-changed") != "second" or "msg-removed" in texts:
        fail("an old change rolled a message back: %r" % texts)


async def old_removal_again(client, peer, log_path):
    """The Device that joined removes a message, the relay keeps the removal,
    the message is brought back by a newer change, and the relay lists the
    removal again."""
    snapshot = await client.call("bootstrap")
    chat_id = snapshot["chats"][0]["id"]
    stamp = time.time()
    peer.ask("chat", blob={"op": "upsert", "message": text_message("msg-back", chat_id, "here"),
                           "changed_at": stamp})
    await until_texts(client, chat_id, lambda t: "msg-back" in t, "message to remove")
    peer.ask("chat", blob={"op": "remove", "chat_id": chat_id, "message_id": "msg-back", "changed_at": stamp + 1})
    await until_texts(client, chat_id, lambda t: "msg-back" not in t, "removal")
    peer.ask("keep_blobs")
    peer.ask("chat", blob={"op": "upsert", "message": text_message("msg-back", chat_id, "back"),
                           "changed_at": stamp + 2})
    await until_texts(client, chat_id, lambda t: t.get("msg-back") == "back", "message brought back")
    if not peer.ask("relist", kind="chat")["relisted"]:
        fail("the relay kept no chat change to list again")
    await wait_for("the refusal of the old removal", lambda: STALE_REMOVAL in read_log(log_path), 30)
    await asyncio.sleep(1)
    texts = await texts_of(client, chat_id)
    if texts.get("msg-back") != "back":
        fail("an old removal took away a message brought back since: %r" % texts)


async def finished_jobs(client):
    await client.call("hello")
    return client.finished_jobs


async def results_from_the_relay(client, peer, joined, home, log_path):
    """A bot on the Device that joined: its job waits for a result; the one
    the relay signs is refused, the Device's own ends the job."""
    created = await client.call("bots.create", {
        "name": "Cy", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
        "runner_id": joined["peer"]})
    chat_id, bot_id = created["chat_id"], created["bot"]["id"]
    await client.call("chats.send", {"chat_id": chat_id, "text": "Over there?"})
    sent = peer.ask("next_job", timeout_ms=30000)
    if "job" not in sent:
        fail("the Device that joined got no job: %r" % sent)
    job_id = sent["job"]["id"]
    result = {"job_id": job_id, "chat_id": chat_id, "bot_id": bot_id, "outcome": "sent"}
    finished = await finished_jobs(client)
    peer.ask("stranger_result", home=home, result=result)
    await wait_for("the refusal of the relay's result", lambda: FORGED_RESULT % job_id in read_log(log_path), 30)
    if await finished_jobs(client) != finished:
        fail("the relay's result ended the job")
    peer.ask("job_result", result=result)
    deadline = time.monotonic() + 30
    while await finished_jobs(client) == finished:
        if time.monotonic() > deadline:
            fail("the result of the Device that joined did not end the job")
        await asyncio.sleep(0.1)


async def unpaired_device_again(client, peer, joined, log_path):
    """The Device that joined is unpaired here; the relay lists it again with
    the machine blob it kept from before, then with a fresh one the Device
    publishes after a restart (it was not told)."""
    await client.call("device.unpair", {"id": joined["peer"]})
    peer.ask("list_machine", machine=joined["peer"], box=joined["box"])
    if not peer.ask("relist", kind="machine")["relisted"]:
        fail("the relay kept no machine blob to list again")
    await wait_for("the refusal of the old machine blob", lambda: UNPAIRED_MACHINE in read_log(log_path), 30)
    peer.ask("republish")
    # A chat that is still there (the first one was deleted by then).
    chat_id = (await client.call("bootstrap"))["chats"][0]["id"]
    # A message the same Device leaves after it: once it is here, the fresh
    # machine blob before it was read too.
    marker = {"id": "msg-after-republish", "chat_id": chat_id, "author": {"kind": "you"},
              "body": {"kind": "text", "text": "Still here?", "attachments": []},
              "state": {"kind": "complete"}, "created_at": time.time()}
    peer.ask("chat", blob={"op": "upsert", "message": marker})
    deadline = time.monotonic() + 30
    while marker["id"] not in await messages_of(client, chat_id):
        if time.monotonic() > deadline:
            fail("the message after the fresh machine blob did not arrive")
        await asyncio.sleep(0.1)
    # The relay's list may still show the machine, as one this Device does not know.
    snapshot = await client.call("bootstrap")
    if any(device["id"] == joined["peer"] and not device.get("unknown") for device in snapshot["devices"]):
        fail("the relay brought the unpaired Device back: %r" % snapshot["devices"])
    if read_log(log_path).count(UNPAIRED_MACHINE) != 1:
        fail("the unpaired Device's refusals are not logged once")


async def job_of_unpaired_device(server, peer, joined, unpaired_job, log_path):
    """The relay goes on listing the Device unpaired here, which sends a job."""
    asked = len(server.bodies)
    peer.ask("job", job=unpaired_job)
    refusal = "signer=%s %s" % (joined["peer"], FOREIGN)
    await wait_for("the refusal of the unpaired Device's job", lambda: refusal in read_log(log_path), 30)
    if len(server.bodies) != asked:
        fail("the unpaired Device's job reached the model")


async def hello_after_refusal(port, log_path):
    await wait_for("the refusal in the log", lambda: REFUSED in read_log(log_path), 30)
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        hello = await Client(socket).call("hello")
    error = hello.get("relay_error") or {}
    if not error.get("message", "").startswith(REFUSED) or hello.get("relay_connected"):
        fail("hello shows the relay as %r" % hello)
    if not hello.get("has_identity") or not hello.get("is_identity_device"):
        fail("hello no longer shows the identity: %r" % hello)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, relay_program = sys.argv[1], sys.argv[2]
    server = ScriptedMessages([text_reply("Hi.")])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server.url = "http://127.0.0.1:%d" % server.server_address[1]
    peer = Peer(relay_program)
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        environment = serve_environment(root, ZELTO_RELAY_URL=peer.url)
        first_log = os.path.join(root, "first.log")
        with open(first_log, "wb") as log:
            serve, port = start_serve(program, home, environment, stderr=log)
        try:
            runner = asyncio.run(jobs_from_relay(port, server, peer, home, first_log))
        finally:
            stop(serve)
        if len(server.bodies) != 1:
            fail("the model was asked %d times, not once" % len(server.bodies))

        before = data_files(home)
        peer.ask("refuse_runner", runner=runner)
        second_log = os.path.join(root, "second.log")
        with open(second_log, "wb") as log:
            serve, port = start_serve(program, home, environment, stderr=log)
        try:
            asyncio.run(hello_after_refusal(port, second_log))
            # A moment more: nothing may be deleted later either.
            time.sleep(3)
            after = data_files(home)
        finally:
            stop(serve)
        missing = sorted(set(before) - set(after))
        changed = sorted(name for name in KEY_FILES if before.get(name) != after.get(name))
        if missing or changed or "identity.json" not in after:
            fail("files went after the refusal: missing %r, changed %r" % (missing, changed))
        if "forgetting the identity" in read_log(second_log):
            fail("serve logged that it forgets the identity")

        doctor = subprocess.run([program, "--home", home, "doctor"], env=environment, capture_output=True, text=True,
                                timeout=60)
        if "refuses this Device; sync is stopped and nothing was deleted" not in doctor.stdout:
            fail("doctor printed %r" % doctor.stdout)
    peer.close()
    server.shutdown()
    print("ok")


if __name__ == "__main__":
    main()
