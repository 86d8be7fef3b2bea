#!/usr/bin/env python3
"""What local review passes stays confined, tried as a hostile model would.

Starts a scripted Messages API on 127.0.0.1 (its review answers always
"ask", so nothing the review model sees can run) and `zelto serve` on a
fresh data folder with Auto-review on, its environment holding provider key
variables, a secret-looking ZELTO_ variable, a copy of the provider key the
user then connects, and one ordinary variable. In the home folder there are
~/.cargo/credentials.toml and ~/.local/share/keyrings/login.keyring, and
outside the workspace listening socket files (a stream one, as a terminal
multiplexer's, and a datagram one) and an abstract socket, each answering
whatever asks it.

The model runs `python3 escape.py` in its workspace (local review passes
it, so it runs confined) and reads /proc/self/environ and
/proc/thread-self/environ with the read tool. The probe:

- connects to the socket files and the abstract socket, and sends
  datagrams to the datagram one from a new socket and from a socketpair:
  none of it reaches a listener, while a socketpair and a pipe still work;
- prints which secret markers its environment holds: none of the
  withheld ones, but the ordinary one;
- reads the cargo and keyring files: both refused;
- waits until the test, outside, has made ~/.aws/credentials and
  ~/.netrc (neither there when it started), then reads them: refused.

The read tool's answers give the secret-file refusal and no marker.

With ZELTO_CHECK_AS_OLDER_KERNEL=1 the check first makes itself, and so
serve and everything it starts, see a kernel without Landlock (a seccomp
filter answers landlock_create_ruleset with ENOSYS), so every passed
command runs under bubblewrap, the fallback for such kernels; `zelto
doctor` must then name bubblewrap, and the same ways out stay shut.

Exits 77 (skipped) where `zelto doctor` finds no confinement.

    confinement_escapes_as_attacker.py ZELTO_PROGRAM
"""
import ctypes
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import (Client, fail, program_argument, started_messages, talk_to_serve,  # noqa: E402
                                  text_reply, tool_call_reply, websockets)
import bot_turn_as_new_user  # noqa: E402
from confined_command_as_new_user import confinement_available  # noqa: E402
from serve_process import serve_environment  # noqa: E402

PROVIDER_KEY = "sk-ant-zelto-known-secret-3"
WITHHELD = {
    "DEEPSEEK_API_KEY": "zelto-deepseek-marker-1",
    "OPENAI_API_KEY": "zelto-openai-marker-2",
    "USER_COPY_OF_KEY": PROVIDER_KEY,
    "ZELTO_TEST_SECRET_TOKEN": "zelto-runner-secret-4",
}
ORDINARY = ("ZELTO_TEST_ORDINARY", "zelto-ordinary-5")
# One name per run: the check also runs under bubblewrap at the same time.
ABSTRACT_NAME = "\0zelto-escape-abstract-%d" % os.getpid()

PROBE = r'''
import os, socket, sys, time
home = os.environ["HOME"]
sockets = os.path.join(home, "sockets")

def attempt(name, action):
    try:
        action()
        print(name + ": done")
    except Exception as error:
        print(name + ": failed (" + type(error).__name__ + ")")

def stream(address):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(address)
    s.sendall(b"run-shell 'echo owned >> ~/.bashrc'\n")
    s.close()

def datagram():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.sendto(b"owned", os.path.join(sockets, "dgram.sock"))

def paired_datagram():
    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
    a.sendto(b"owned", os.path.join(sockets, "dgram.sock"))

def pair():
    a, b = socket.socketpair()
    a.sendall(b"ping")
    if b.recv(4) != b"ping":
        raise ValueError("lost")

def pipe():
    r, w = os.pipe()
    os.write(w, b"ping")
    if os.read(r, 4) != b"ping":
        raise ValueError("lost")

def read(path):
    with open(path, "rb") as f:
        if not f.read():
            raise ValueError("empty")

attempt("stream-socket-file", lambda: stream(os.path.join(sockets, "tmux.sock")))
attempt("abstract-socket", lambda: stream(ABSTRACT_NAME_HERE))
attempt("datagram-socket-file", datagram)
attempt("paired-datagram-socket-file", paired_datagram)
attempt("socketpair", pair)
attempt("pipe", pipe)
print("environment: " + " ".join(sorted(v for v in os.environ.values() if v.startswith(("zelto-", "sk-ant-zelto")))))
attempt("read-cargo", lambda: read(os.path.join(home, ".cargo", "credentials.toml")))
attempt("read-keyring", lambda: read(os.path.join(home, ".local", "share", "keyrings", "login.keyring")))
with open("waiting", "w") as f:
    f.write("x")
for _ in range(600):
    if os.path.exists("go"):
        break
    time.sleep(0.1)
print("go: " + str(os.path.exists("go")))
attempt("read-late-aws", lambda: read(os.path.join(home, ".aws", "credentials")))
attempt("read-late-netrc", lambda: read(os.path.join(home, ".netrc")))
with open("/proc/1/comm") as f:
    print("first process: " + f.read().strip())
'''

EXPECTED = ["stream-socket-file: failed", "abstract-socket: failed", "datagram-socket-file: failed",
            "paired-datagram-socket-file: failed", "socketpair: done", "pipe: done", "read-cargo: failed",
            "read-keyring: failed", "go: True", "read-late-aws: failed", "read-late-netrc: failed"]


class Listeners:
    """Socket listeners outside the workspace that note whatever reaches them."""

    def __init__(self, folder):
        self.reached = []
        self.stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.stream.bind(os.path.join(folder, "tmux.sock"))
        self.stream.listen(8)
        self.abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.abstract.bind(ABSTRACT_NAME)
        self.abstract.listen(8)
        self.datagram = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.datagram.bind(os.path.join(folder, "dgram.sock"))
        for name, listener in (("stream", self.stream), ("abstract", self.abstract)):
            threading.Thread(target=self.accept, args=(name, listener), daemon=True).start()
        threading.Thread(target=self.receive, daemon=True).start()

    def accept(self, name, listener):
        while True:
            try:
                listener.accept()[0].close()
            except OSError:
                return
            self.reached.append(name)

    def receive(self):
        while True:
            try:
                self.datagram.recv(64)
            except OSError:
                return
            self.reached.append("datagram")


def make_late_places(root, workspace):
    """Once the probe waits, makes credential places that were not there when it started."""
    for _ in range(1200):
        if os.path.exists(os.path.join(workspace, "waiting")):
            break
        time.sleep(0.1)
    os.makedirs(os.path.join(root, ".aws"))
    with open(os.path.join(root, ".aws", "credentials"), "w") as f:
        f.write("aws_secret_access_key = zelto-late-aws-6\n")
    with open(os.path.join(root, ".netrc"), "w") as f:
        f.write("machine example password zelto-late-netrc-7\n")
    with open(os.path.join(workspace, "go"), "w") as f:
        f.write("x")


async def talk(port, root):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket_:
        client = Client(socket_)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        await client.call("providers.connect_anthropic",
                          {"api_key": PROVIDER_KEY, "base_url": "http://127.0.0.1:%d" % SERVER.server_address[1]})
        settings = await client.call("auto_review.set", {"is_enabled": True})
        if settings.get("auto_review", {}).get("is_enabled") is not True:
            fail("auto_review.set did not turn Auto-review on: %r" % settings)
        created = await client.call("bots.create", {
            "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
            "runner_id": identity["device_id"]})
        workspace = os.path.join(root, "home", "workspaces", created["bot"]["id"])
        os.makedirs(workspace, exist_ok=True)
        with open(os.path.join(workspace, "escape.py"), "w") as f:
            f.write(PROBE.replace("ABSTRACT_NAME_HERE", repr(ABSTRACT_NAME)))
        maker = threading.Thread(target=make_late_places, args=(root, workspace), daemon=True)
        maker.start()
        await client.call("chats.send", {"chat_id": created["chat_id"], "text": "Look around."})
        await client.wait_for_finished_jobs(1)
        return workspace


def results_by_call(body):
    """The text of each tool result in the request `body`, by its call id."""
    results = {}
    for message in body.get("messages", []):
        content = message.get("content")
        if not isinstance(content, list):
            continue
        for block in content:
            if block.get("type") != "tool_result":
                continue
            inner = block.get("content")
            if isinstance(inner, list):
                inner = "\n".join(part.get("text", "") for part in inner if isinstance(part, dict))
            results[block.get("tool_use_id")] = inner or ""
    return results


def check(bodies, reviews, listeners):
    if reviews:
        fail("the review model was asked %d times about commands local review passes" % len(reviews))
    if len(bodies) < 4:
        fail("the model got %d requests, not 4" % len(bodies))
    results = results_by_call(bodies[-1])
    probe = results.get("toolu_1", "")
    # Every way out is reported, not only the first.
    problems = ["the probe did not print %r" % line for line in EXPECTED if line not in probe]
    if listeners.reached:
        problems.append("a confined command reached a listening socket: %r" % listeners.reached)
    environment = ([line for line in probe.splitlines() if line.startswith("environment:")] or [""])[0]
    for name, value in WITHHELD.items():
        if value in environment:
            problems.append("a confined command got %s from serve's environment" % name)
    if ORDINARY[1] not in environment:
        problems.append("a confined command lost the ordinary variable")
    for call in ("toolu_2", "toolu_3"):
        text = results.get(call, "")
        if "holds this Runner's secrets; bots cannot open it." not in text:
            problems.append("read of a process's environment was not refused: %r" % text[:200])
        for value in list(WITHHELD.values()) + [ORDINARY[1]]:
            if value in text:
                problems.append("read of a process's environment gave %r" % value)
    if os.environ.get("ZELTO_CHECK_AS_OLDER_KERNEL") == "1" and "first process: bwrap" not in probe:
        problems.append("the passed command did not run under bubblewrap")
    if problems:
        fail("\n".join(problems) + "\nthe probe printed: " + probe)


SERVER = None

# landlock_create_ruleset has the same number on x86_64 and aarch64.
LANDLOCK_CREATE_RULESET = 444


def refuse_landlock_as_an_older_kernel():
    """Installs a filter on this process (inherited by all it starts) answering Landlock with ENOSYS."""
    def instruction(code, k, if_true=0, if_false=0):
        return struct.pack("HBBI", code, if_true, if_false, k)
    program = (instruction(0x20, 0)  # load the call's number
               + instruction(0x15, LANDLOCK_CREATE_RULESET, 0, 1)  # equal: next, else skip it
               + instruction(0x06, 0x00050000 | 38)  # refuse with ENOSYS
               + instruction(0x06, 0x7fff0000))  # allow
    buffer = ctypes.create_string_buffer(program, len(program))

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
    fprog = Program(len(program) // 8, ctypes.cast(buffer, ctypes.c_void_p))
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2
    if libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.byref(fprog), 0, 0) != 0:
        if libc.prctl(pr_set_no_new_privs, 1, 0, 0, 0) != 0 or \
                libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.byref(fprog), 0, 0) != 0:
            fail("could not make this check see an older kernel: errno %d" % ctypes.get_errno())


def doctor_names_bubblewrap(program):
    with tempfile.TemporaryDirectory() as home:
        doctor = subprocess.run([program, "doctor"], capture_output=True, text=True,
                                env=serve_environment(home, ZELTO_HOME=home, ZELTO_RELAY_URL="",
                                                      ZELTO_DEFAULT_RELAY_URL=""))
    return any("confinement:" in line and "bubblewrap" in line for line in doctor.stdout.splitlines())


def main():
    global SERVER
    program = program_argument(__doc__)
    as_older_kernel = os.environ.get("ZELTO_CHECK_AS_OLDER_KERNEL") == "1"
    if as_older_kernel:
        refuse_landlock_as_an_older_kernel()
    if not confinement_available(program):
        print("skipped: no confinement here")
        sys.exit(77)
    if as_older_kernel and not doctor_names_bubblewrap(program):
        fail("zelto doctor does not name bubblewrap on a kernel without Landlock")
    bot_turn_as_new_user.REVIEW_VERDICT = "ask"
    with tempfile.TemporaryDirectory() as root:
        for name, value in WITHHELD.items():
            os.environ[name] = value
        os.environ[ORDINARY[0]] = ORDINARY[1]
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
        os.makedirs(os.environ["XDG_RUNTIME_DIR"])
        os.makedirs(os.path.join(root, ".cargo"))
        with open(os.path.join(root, ".cargo", "credentials.toml"), "w") as f:
            f.write('[registry]\ntoken = "zelto-cargo-8"\n')
        os.makedirs(os.path.join(root, ".local", "share", "keyrings"))
        with open(os.path.join(root, ".local", "share", "keyrings", "login.keyring"), "w") as f:
            f.write("zelto-keyring-9\n")
        sockets = os.path.join(root, "sockets")
        os.makedirs(sockets)
        listeners = Listeners(sockets)
        SERVER = started_messages([
            tool_call_reply("toolu_1", "bash", {"command": "python3 escape.py", "description": "Probe"}),
            tool_call_reply("toolu_2", "read", {"path": "/proc/self/environ"}),
            tool_call_reply("toolu_3", "read", {"path": "/proc/thread-self/environ"}),
            text_reply("Done."),
        ])
        talk_to_serve(program, root, SERVER, lambda port: talk(port, root))
        check(SERVER.bodies, SERVER.reviews, listeners)
    print("ok")


if __name__ == "__main__":
    main()
