#!/usr/bin/env python3
"""The example client of examples/ against a real serve, as a new user runs it.

Starts a scripted Messages API on 127.0.0.1 and `zelto serve --ready-stdout
--port 0` on a fresh data folder. Over /ws it creates the identity, connects
Anthropic to the scripted server and turns Auto-review off, so that the
bot's one command asks the user. Then it runs examples/zelto_chat.py as a
user would, and checks:

- with no serve on the port, the client says so in one line and exits 1;
  the same when another program answers there with what is not the local
  API (a hostile listener cannot make it fail with a traceback);
- a first run makes a bot, asks about the command ("y" on its standard
  input), shows the command and its end, prints the streamed reply, exits 0;
  the command ran and the model's second request carries its result;
- every folder the Runner made is 0700 and every file it wrote 0600, the
  bot's workspace included (the command's own file keeps the umask's mode);
- a second run reuses that bot and its chat, and goes on talking: two lines
  of standard input are two messages, each answered, in the same chat; a
  control sequence in a reply does not reach the terminal;
- a bot whose provider is not connected: the chat's notice is shown and the
  client exits 1 with it as the reason;
- a reply cut short by serve stopping exits 1 with the reason.

    example_client_as_new_user.py ZELTO_PROGRAM EXAMPLE_CLIENT
"""
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import (Client, Handler, ScriptedMessages, fail, sse, text_reply,  # noqa: E402
                                  tool_call_reply, tool_result_texts, websockets)
from serve_process import no_serve_port, serve_environment, start_serve, stop  # noqa: E402

COMMAND = "touch approved-by-the-user && echo made-it"
REPLY = "I made the file you allowed."
MORE = ["Thanks.", "Anything else?"]
# The second answer tries to retitle the user's terminal window.
TITLE_SEQUENCE = "\x1b]0;owned\x07"
MORE_REPLIES = ["You are welcome.", "Nothing else." + TITLE_SEQUENCE]
STORY_SO_FAR = "Once upon a time.\n\nThere was"


class Hanging:
    """A reply that streams its first words and then nothing until released."""

    def __init__(self, text):
        self.text = text
        self.release = threading.Event()


class HangingHandler(Handler):
    def do_POST(self):
        with self.server.lock:
            upcoming = self.server.replies[0] if self.server.replies else None
        if not isinstance(upcoming, Hanging):
            return super().do_POST()
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length))
        with self.server.lock:
            self.server.bodies.append(body)
            self.server.replies.pop(0)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        self.wfile.write("".join([
            sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 9}}}),
            sse("content_block_start", {"type": "content_block_start", "index": 0,
                                        "content_block": {"type": "text", "text": ""}}),
            sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                        "delta": {"type": "text_delta", "text": upcoming.text}}),
        ]).encode())
        self.wfile.flush()
        upcoming.release.wait(60)


class Scripted(ScriptedMessages):
    def __init__(self, replies):
        super().__init__(replies)
        self.RequestHandlerClass = HangingHandler


def started(replies):
    server = Scripted(replies)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


async def prepare(port, server_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server_url})
        await client.call("auto_review.set", {"is_enabled": False})


async def bootstrap(port):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        return await Client(socket).call("bootstrap")


def files_named(root, name):
    return [os.path.join(folder, name) for folder, _, files in os.walk(root) if name in files]


class Example:
    """Runs the example client with a fresh user's environment."""

    def __init__(self, example, root):
        self.example = example
        self.environment = serve_environment(root)

    def arguments(self, port, *arguments):
        return [sys.executable, self.example, "--port", str(port), *arguments]

    def run(self, port, *arguments, stdin=""):
        return subprocess.run(self.arguments(port, *arguments), input=stdin, capture_output=True, text=True,
                              timeout=90, env=self.environment)


def expect(run, status, what):
    if run.returncode != status:
        fail("%s: the client exited %d, not %d\nstdout: %s\nstderr: %s"
             % (what, run.returncode, status, run.stdout, run.stderr))


def check_no_serve(example):
    with no_serve_port() as port:
        run = example.run(port, "Hello?")
    expect(run, 1, "with no serve")
    lines = run.stderr.strip().splitlines()
    if len(lines) != 1 or "No zelto serve answers on 127.0.0.1:%d" % port not in lines[0]:
        fail("with no serve the client did not say so in one line: %r" % run.stderr)


def check_modes(home, made_by_command):
    wider = []
    for folder, folders, files in os.walk(home):
        for name in folders + files:
            path = os.path.join(folder, name)
            mode = os.lstat(path).st_mode & 0o7777
            if name != made_by_command and mode != (0o700 if name in folders else 0o600):
                wider.append("%s %s" % (oct(mode), os.path.relpath(path, home)))
    if wider:
        fail("the data folder holds entries others may read: %s" % ", ".join(wider))


async def run_beside_a_stranger(example):
    async def stranger(socket, *_):
        await socket.recv()
        await socket.send("<html>not an API</html>")
        await socket.wait_closed()

    async with websockets.serve(stranger, "127.0.0.1", 0) as listening:
        port = listening.sockets[0].getsockname()[1]
        client = await asyncio.create_subprocess_exec(
            *example.arguments(port, "Hello?"), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=example.environment)
        out, err = await asyncio.wait_for(client.communicate(), 60)
    return client.returncode, err.decode()


def check_stranger(example):
    status, err = asyncio.run(run_beside_a_stranger(example))
    lines = err.strip().splitlines()
    if status != 1 or len(lines) != 1 or "does not speak zelto's local API" not in lines[0]:
        fail("beside another program the client did not say so in one line: exit %d, %r" % (status, err))


def check_talks(example, port, root, server):
    first = example.run(port, "--provider", "anthropic", "--model", "claude-opus-9", "Make the file, please.",
                        stdin="y\n")
    expect(first, 0, "the first run")
    if "Made the bot Helper" not in first.stderr:
        fail("the first run did not say it made a bot: %r" % first.stderr)
    if "The bot wants to run: " + COMMAND not in first.stderr:
        fail("the client did not ask about the command: %r" % first.stderr)
    if "The bot ran: %s (Command exited with code 0)" % COMMAND not in first.stderr:
        fail("the client did not show the command and how it ended: %r" % first.stderr)
    if not files_named(root, "approved-by-the-user"):
        fail("the allowed command did not run")
    if REPLY not in first.stdout:
        fail("the client did not print the reply: %r" % first.stdout)
    check_modes(os.path.join(root, "home"), "approved-by-the-user")
    if len(server.bodies) != 2 or "made-it" not in "\n".join(tool_result_texts(server.bodies[1])):
        fail("the model's second request does not carry the command's result: %s" % json.dumps(server.bodies)[:2000])

    again = example.run(port, "--go-on", MORE[0], stdin=MORE[1] + "\n")
    expect(again, 0, "the run that goes on talking")
    if "Talking to Helper" not in again.stderr or "Made the bot" in again.stderr:
        fail("the second run did not reuse the bot: %r" % again.stderr)
    for reply in ["You are welcome.", "Nothing else."]:
        if reply not in again.stdout:
            fail("the second run did not print %r: %r" % (reply, again.stdout))
    if "\x1b" in again.stdout + again.stderr:
        fail("the client passed a terminal control sequence of the model through: %r" % again.stdout)
    state = asyncio.run(bootstrap(port))
    helpers = [bot for bot in state["bots"] if bot["name"] == "Helper"]
    if len(helpers) != 1:
        fail("the runs made %d bots named Helper" % len(helpers))
    # Each request carries the chat so far: the last one holds every message.
    said = json.dumps(server.bodies[-1])
    if len(server.bodies) != 4 or not all(text in said for text in ["Make the file, please.", *MORE]):
        fail("the messages did not go to one chat: %s" % said[:2000])


def check_cannot_run(example, port):
    run = example.run(port, "--new", "--provider", "deepseek", "Hello?")
    expect(run, 1, "a bot whose provider is not connected")
    notice = "cannot run yet: DeepSeek is not connected"
    if "· Helper " + notice not in run.stderr:
        fail("the client did not show the chat's notice: %r" % run.stderr)
    if "The bot could not answer: Helper " + notice not in run.stderr:
        fail("the client did not give the notice as its reason: %r" % run.stderr)


def check_cut_by_stop(example, port, serve, server):
    reply = Hanging(STORY_SO_FAR)
    server.replies.append(reply)
    client = subprocess.Popen(example.arguments(port, "--provider", "anthropic", "--model", "claude-opus-9", "--new",
                                                "Tell me a long story."),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=example.environment)
    try:
        shown = client.stdout.read(len("Once upon a time."))
        if shown != "Once upon a time.":
            fail("the client did not print the start of the reply: %r" % shown)
        stop(serve)
        out, err = client.communicate(timeout=60)
    finally:
        reply.release.set()
        if client.poll() is None:
            client.kill()
            client.wait()
    if client.returncode != 1 or "The bot could not answer" not in err:
        fail("a reply cut by serve stopping: exit %d, stderr %r" % (client.returncode, err))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, example_path = sys.argv[1], sys.argv[2]
    server = started([
        tool_call_reply("toolu_1", "bash", {"command": COMMAND, "description": "Make the file"}),
        text_reply(REPLY),
        *[text_reply(text) for text in MORE_REPLIES],
    ])
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as root:
        example = Example(example_path, root)
        check_no_serve(example)
        check_stranger(example)
        serve, port = start_serve(program, os.path.join(root, "home"), serve_environment(root))
        try:
            asyncio.run(prepare(port, server_url))
            check_talks(example, port, root, server)
            check_cannot_run(example, port)
            check_cut_by_stop(example, port, serve, server)
        finally:
            stop(serve)
            server.shutdown()
    print("ok")


if __name__ == "__main__":
    main()
