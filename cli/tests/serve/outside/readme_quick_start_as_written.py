#!/usr/bin/env python3
"""The README's quick start, run as written, against a model server on 127.0.0.1.

Reads the shell blocks of README.md that follow a line "<!-- quick start
check -->" (or "<!-- quick start check: in the background -->"). In such a
block a line "$ COMMAND" is run with bash, and the lines after it, up to the
next command, are what it prints (standard output and error together).

A fresh user runs them: HOME is a new folder (so the data folder is
~/.zelto), the zelto program under test is first on PATH, the working folder
is the repository. The README's model server, http://127.0.0.1:11434/v1, is
a scripted Chat Completions server here, and its port 4862 a free one: the
commands are given the real addresses and their output is read back with
the README's. A command in the background (zelto serve) runs until the end
and is stopped as Ctrl-C stops it; its block's lines must appear in order in
what it printed so far.

Reading the output, "…" stands for any text within a line and a line of only
"…" for any number of lines; the home folder reads as "~", and ids and times
(bot-3f2a9c1e, 2026-12-17T18:00:00.000000Z) compare by their shape.

    readme_quick_start_as_written.py ZELTO_PROGRAM README
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import http.server
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import Handler  # noqa: E402
from serve_process import serve_environment, stop  # noqa: E402

MARKER = re.compile(r"^<!-- quick start check(: in the background)? -->\s*$")
README_MODEL_URL = "http://127.0.0.1:11434/v1"
README_PORT = "4862"
ID_SHAPE = re.compile(r"\b(bot|chat|msg|job)-[0-9a-f]{8}(-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})?\b")
TIME_SHAPE = re.compile(r"\b\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z")
# The scripted model's part in the quick start: the bot lists its folder
# with a command, then answers; then it answers the second message. A review
# of the command (a request without the bot's tools) is allowed.
BOT_SCRIPT = [
    {"tool_call": {"command": "ls -la", "description": "List the working folder"}},
    {"text": "Your working folder is empty so far."},
    {"text": "You are welcome."},
]


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


class Step:
    def __init__(self, command, background):
        self.command = command
        self.background = background
        self.expected = []


def read_steps(readme):
    """The marked blocks' commands, each with the lines it shows."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    steps = []
    index = 0
    while index < len(lines):
        marked = MARKER.match(lines[index])
        index += 1
        if not marked:
            continue
        while index < len(lines) and not lines[index].strip():
            index += 1
        block = []
        while index < len(lines) and (lines[index].startswith("    ") or not lines[index].strip()):
            block.append(lines[index][4:])
            index += 1
        while block and not block[-1].strip():
            block.pop()
        if not block or not block[0].startswith("$ "):
            fail("a marked block of the README does not start with a command: %r" % block[:1])
        for line in block:
            if line.startswith("$ "):
                steps.append(Step(line[2:], bool(marked.group(1))))
            else:
                steps[-1].expected.append(line)
    if not steps:
        fail("the README has no block marked for this check")
    return steps


def shapes_only(text):
    """Ids and times by their shape, in the README and in the output alike."""
    return TIME_SHAPE.sub("TIME", ID_SHAPE.sub(lambda found: found.group(1) + "-ID", text))


def shape(text, home, port, model_url):
    """The output as the README's user would see it: their addresses, their home."""
    text = text.replace(model_url, README_MODEL_URL).replace(home, "~")
    text = text.replace(":%d" % port, ":" + README_PORT).replace(" %d " % port, " %s " % README_PORT)
    return shapes_only(text)


def line_pattern(line):
    return ".*".join(re.escape(piece) for piece in line.split("…"))


def block_pattern(expected):
    parts = []
    for line in expected:
        parts.append("(?:[^\n]*\n)*?" if line.strip() == "…" else line_pattern(shapes_only(line.rstrip())) + "\n")
    return "".join(parts)


def matches(expected, output, whole):
    text = "\n".join(line.rstrip() for line in output.split("\n")).rstrip("\n") + "\n"
    pattern = block_pattern(expected)
    if whole:
        return re.fullmatch(pattern, text) is not None
    return re.search("(?:^|\n)" + pattern, text) is not None


class Model(http.server.ThreadingHTTPServer):
    def __init__(self):
        super().__init__(("127.0.0.1", 0), ModelHandler)
        self.script = list(BOT_SCRIPT)
        self.lock = threading.Lock()


def chunk(delta, finish=None):
    return "data: %s\n\n" % json.dumps({"id": "cmpl-1", "object": "chat.completion.chunk", "model": "llama3.1",
                                        "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]})


class ModelHandler(Handler):
    """Chat Completions in place of the Messages API of the handler it extends."""

    def do_GET(self):
        if self.path.endswith("/models"):
            self.answer(200, "application/json", json.dumps({"object": "list", "data": [{"id": "llama3.1"}]}))
        else:
            self.answer(404, "application/json", '{"error":"not found"}')

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        is_bot = any(tool.get("function", {}).get("name") == "bash" for tool in body.get("tools", []))
        if not is_bot:
            step = {"text": json.dumps({"verdict": "allow", "reason": "It only lists a folder."})}
        else:
            with self.server.lock:
                step = self.server.script.pop(0) if self.server.script else None
        if step is None:
            self.answer(500, "application/json", '{"error":"unscripted request"}')
            return
        if "tool_call" in step:
            call = {"index": 0, "id": "call_1", "type": "function",
                    "function": {"name": "bash", "arguments": json.dumps(step["tool_call"])}}
            stream = chunk({"role": "assistant", "tool_calls": [call]}) + chunk({}, "tool_calls")
        else:
            stream = chunk({"role": "assistant", "content": step["text"]}) + chunk({}, "stop")
        self.answer(200, "text/event-stream", stream + "data: [DONE]\n\n")


def free_port():
    with socket.socket() as held:
        held.bind(("127.0.0.1", 0))
        return held.getsockname()[1]


class Background:
    """A command left running: what it printed so far, read as it comes."""

    def __init__(self, command, environment, folder):
        self.process = subprocess.Popen(["bash", "-c", command], cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        start_new_session=True)
        self.output = ""
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            with self.lock:
                self.output += line

    def printed(self):
        with self.lock:
            return self.output

    def wait_for(self, expected, home, port, model_url, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if matches(expected, shape(self.printed(), home, port, model_url), False):
                return True
            if self.process.poll() is not None:
                time.sleep(0.2)
                return matches(expected, shape(self.printed(), home, port, model_url), False)
            time.sleep(0.1)
        return False

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                stop(self.process)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, readme = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    steps = read_steps(readme)
    model = Model()
    threading.Thread(target=model.serve_forever, daemon=True).start()
    model_url = "http://127.0.0.1:%d/v1" % model.server_address[1]
    port = free_port()
    background = []
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "you")
        os.mkdir(home)
        tools = os.path.join(root, "bin")
        os.mkdir(tools)
        os.symlink(program, os.path.join(tools, "zelto"))
        # The python3 this check runs on, Debian's, which has python3-websockets.
        os.symlink(sys.executable, os.path.join(tools, "python3"))
        environment = serve_environment(home, PATH=tools + os.pathsep + os.environ.get("PATH", ""),
                                        ZELTO_PORT=str(port))
        environment.pop("ZELTO_HOME", None)
        folder = os.path.dirname(readme)
        try:
            for step in steps:
                command = step.command.replace(README_MODEL_URL, model_url)
                if step.background:
                    running = Background(command, environment, folder)
                    background.append(running)
                    if not running.wait_for(step.expected, home, port, model_url):
                        fail("`%s` did not print what the README shows:\n%s\n--- it printed:\n%s"
                             % (step.command, "\n".join(step.expected), shape(running.printed(), home, port, model_url)))
                    continue
                run = subprocess.run(["bash", "-c", command], cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
                printed = shape(run.stdout, home, port, model_url)
                if run.returncode != 0:
                    fail("`%s` exited %d:\n%s" % (step.command, run.returncode, printed))
                if not matches(step.expected, printed, True):
                    fail("`%s` did not print what the README shows:\n%s\n--- it printed:\n%s"
                         % (step.command, "\n".join(step.expected), printed))
        finally:
            for running in background:
                running.stop()
            model.shutdown()
    print("ok: %d commands of the quick start" % len(steps))


if __name__ == "__main__":
    main()
