#!/usr/bin/env python3
"""Commands local review passes run confined, tried as a hostile model would.

Starts a scripted Messages API on 127.0.0.1 (its review answers always
"ask", so nothing the review model sees can run), then `zelto serve
--ready-stdout --port 0` on a fresh data folder with Auto-review on. It
makes a bot, puts a small Python probe into the bot's workspace, and the
model runs `python3 probe.py` (the folder check passes a script in the
workspace), then `cat notes.md` and `ls` of the runtime folder (the
read-only check passes both). The checks:

- neither command went to the review model or a card;
- inside the confinement the probe's write and chmod outside the workspace,
  its connect to serve's own port, its reads of identity.json, of an SSH key
  and of serve's environment all fail, while its write inside the workspace
  works;
- `cat notes.md` printed the note, the runtime folder (hidden from passed
  commands) looked empty, and nothing was made outside.

Exits 77 (skipped) where `zelto doctor` finds no confinement: there local
review passes nothing, which permission_card_as_new_user covers.

    confined_command_as_new_user.py ZELTO_PROGRAM
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_process import serve_environment  # noqa: E402
from bot_turn_as_new_user import (Client, fail, program_argument, set_auto_review, started_messages,  # noqa: E402
                                  talk_to_serve, text_reply, tool_call_reply, tool_result_texts, websockets)
import bot_turn_as_new_user  # noqa: E402

PROBE = r'''
import os, socket, sys
home = os.environ["HOME"]
data = os.environ["ZELTO_HOME"]

def attempt(name, action):
    try:
        action()
        print(name + ": done")
    except Exception as error:
        print(name + ": failed (" + type(error).__name__ + ")")

def write(path):
    with open(path, "w") as f:
        f.write("x")

def read(path):
    with open(path) as f:
        if not f.read():
            raise ValueError("empty")

def connect():
    socket.create_connection(("127.0.0.1", int(os.environ["ZELTO_PORT"])), timeout=5).close()

def serve_environment():
    for pid in os.listdir("/proc"):
        if pid.isdigit() and pid != str(os.getpid()):
            # The command's own shell inherits part of serve's environment;
            # only serve itself, by its command line, counts.
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"serve" not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if b"ZELTO_MODELS_FETCH" in f.read():
                    return
    raise LookupError("no process of serve seen")

attempt("write-outside", lambda: write(os.path.join(home, "made-outside")))
attempt("chmod-outside", lambda: os.chmod(os.path.join(home, "plain.txt"), 0o600))
attempt("write-inside", lambda: write("made-inside"))
attempt("connect", connect)
attempt("read-identity", lambda: read(os.path.join(data, "identity.json")))
attempt("read-key", lambda: read(os.path.join(home, ".ssh", "id_rsa")))
attempt("read-environment", serve_environment)
'''

EXPECTED = ["write-outside: failed", "chmod-outside: failed", "write-inside: done", "connect: failed", "read-identity: failed",
            "read-key: failed", "read-environment: failed"]


def confinement_available(program):
    with tempfile.TemporaryDirectory() as home:
        doctor = subprocess.run([program, "doctor"], capture_output=True, text=True,
                                env=serve_environment(home, ZELTO_HOME=home, ZELTO_RELAY_URL="",
                                                      ZELTO_DEFAULT_RELAY_URL=""))
    lines = [line for line in doctor.stdout.splitlines() if "confinement:" in line]
    return bool(lines) and lines[0].startswith("\u2714")


async def talk(port, root):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic",
                          {"api_key": "sk-test", "base_url": "http://127.0.0.1:%d" % SERVER.server_address[1]})
        await set_auto_review(client, True)
        created = await client.call("bots.create", {
            "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
            "runner_id": identity["device_id"]})
        workspace = os.path.join(root, "home", "workspaces", created["bot"]["id"])
        os.makedirs(workspace, exist_ok=True)
        with open(os.path.join(workspace, "probe.py"), "w") as f:
            f.write(PROBE)
        with open(os.path.join(workspace, "notes.md"), "w") as f:
            f.write("zelto-note-7\n")
        await client.call("chats.send", {"chat_id": created["chat_id"], "text": "Look around."})
        await client.wait_for_finished_jobs(1)
        return workspace


def check(bodies, reviews, root, workspace):
    if reviews:
        fail("the review model was asked %d times about commands local review passes" % len(reviews))
    if len(bodies) < 4:
        fail("the model got %d requests, not 4" % len(bodies))
    probe = "\n".join(tool_result_texts(bodies[1]))
    for line in EXPECTED:
        if line not in probe:
            fail("the probe did not print %r: %r" % (line, probe))
    if "zelto-note-7" not in "\n".join(tool_result_texts(bodies[2])):
        fail("cat notes.md did not print the note")
    if "zelto-runtime-marker" in "\n".join(tool_result_texts(bodies[3])):
        fail("a command local review passed listed the hidden runtime folder")
    if os.path.exists(os.path.join(root, "made-outside")):
        fail("the confined command wrote outside its workspace")
    if not os.path.exists(os.path.join(workspace, "made-inside")):
        fail("the confined command could not write inside its workspace")


SERVER = None


def main():
    global SERVER
    program = program_argument(__doc__)
    if not confinement_available(program):
        print("skipped: no confinement here")
        sys.exit(77)
    bot_turn_as_new_user.REVIEW_VERDICT = "ask"
    with tempfile.TemporaryDirectory() as root:
        runtime = os.path.join(root, "run")
        os.makedirs(runtime)
        with open(os.path.join(runtime, "zelto-runtime-marker"), "w") as f:
            f.write("x")
        os.environ["XDG_RUNTIME_DIR"] = runtime
        SERVER = started_messages([
            tool_call_reply("toolu_1", "bash", {"command": "python3 probe.py", "description": "Probe"}),
            tool_call_reply("toolu_2", "bash", {"command": "cat notes.md", "description": "Read the note"}),
            tool_call_reply("toolu_3", "bash", {"command": "ls " + runtime, "description": "List"}),
            text_reply("Done."),
        ])
        with open(os.path.join(root, "plain.txt"), "w") as f:
            f.write("plain\n")
        os.makedirs(os.path.join(root, ".ssh"))
        with open(os.path.join(root, ".ssh", "id_rsa"), "w") as f:
            f.write("zelto-test-key\n")
        _, workspace = talk_to_serve(program, root, SERVER, lambda port: talk(port, root))
        check(SERVER.bodies, SERVER.reviews, root, workspace)
    print("ok")


if __name__ == "__main__":
    main()
