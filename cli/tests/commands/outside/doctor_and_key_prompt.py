#!/usr/bin/env python3
"""`zelto doctor` against python3's http.server playing the relay's health
call, and the hidden API-key prompt of `zelto provider set` on a real
pseudo-terminal, checked with `stty -a` afterwards.

    doctor_and_key_prompt.py ZELTO_PROGRAM
"""
import fcntl
import http.server
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


class Health(http.server.BaseHTTPRequestHandler):
    answer = (200, b'{"protocol": 41}')

    def do_GET(self):
        status, body = Health.answer
        if self.path != "/v1/health":
            status, body = 404, b"{}"
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELTO_")}
    env.update(NO_COLOR="1", ZELTO_LOG="off", **extra)
    return env


def doctor_relay_line(program, home, relay):
    done = subprocess.run([program, "--home", home, "--port", str(closed_port()), "doctor"],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                          env=clean_environment(ZELTO_RELAY_URL=relay))
    if done.returncode != 0:
        fail("doctor exited with %d: %s" % (done.returncode, done.stderr.decode()))
    lines = done.stdout.decode().splitlines()
    if len(lines) != 8:
        fail("doctor printed %r" % lines)
    return lines[3]


def check_doctor(program, home):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Health)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        for answer, expected in [((200, b'{"protocol": 41}'), "\u2714 relay: " + url),
                                 ((500, b'{"error": "down"}'), "\u2718 relay: %s unreachable" % url),
                                 ((200, b"<html>up</html>"), "\u2718 relay: %s unreachable" % url)]:
            Health.answer = answer
            line = doctor_relay_line(program, home, url)
            if line != expected:
                fail("relay answering %r: %r, expected %r" % (answer, line, expected))
    finally:
        server.shutdown()
    closed = "http://127.0.0.1:%d" % closed_port()
    line = doctor_relay_line(program, home, closed)
    if line != "\u2718 relay: %s unreachable" % closed:
        fail("closed relay port: %r" % line)


def read_until(fd, wanted, seconds=10):
    seen = b""
    deadline = time.monotonic() + seconds
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            fail("waited for %r, saw %r" % (wanted, seen))
        try:
            seen += os.read(fd, 1024)
        except OSError:
            break
    return seen


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def wait_echo_off(fd):
    deadline = time.monotonic() + 10
    while echo_on(fd):
        if time.monotonic() > deadline:
            fail("the prompt left the echo on")
        time.sleep(0.01)


def stty_shows_echo(slave):
    shown = subprocess.run(["stty", "-a"], stdin=slave, capture_output=True).stdout.decode()
    return " echo " in " " + shown.replace("\n", " ") + " "


def prompt_under_terminal(program, home, keys):
    """Runs `provider set deepseek` on a fresh terminal, types `keys` once the
    prompt hid the echo, and gives (exit status, terminal output, slave)."""
    master, slave = pty.openpty()

    def take_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(
        [program, "--home", home, "--port", str(closed_port()), "provider", "set", "deepseek",
         "--base-url", "http://127.0.0.1:%d" % closed_port()],
        stdin=slave, stdout=slave, stderr=slave, preexec_fn=take_terminal,
        env=clean_environment())
    shown = read_until(master, b"API key: ")
    wait_echo_off(slave)
    os.write(master, keys)
    status = child.wait(timeout=60)
    while select.select([master], [], [], 0.2)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    return status, shown.decode(errors="replace"), master, slave


def check_prompt(program, home):
    status, shown, master, slave = prompt_under_terminal(program, home, b"  sk-typed-secret  \r")
    if "sk-typed-secret" in shown:
        fail("the typed key was echoed: %r" % shown)
    if not stty_shows_echo(slave):
        fail("the echo is off after the key was read")
    if status != 1 or "Error: " not in shown:
        fail("the unreachable provider should end the command with an error: %d %r" % (status, shown))
    os.close(master)
    os.close(slave)

    status, shown, master, slave = prompt_under_terminal(program, home, b"\x03")
    if status != -signal.SIGINT:
        fail("Ctrl-C should end the prompt by SIGINT, got %r (%r)" % (status, shown))
    if not stty_shows_echo(slave):
        fail("the echo is off after Ctrl-C")
    os.close(master)
    os.close(slave)


def main():
    program = sys.argv[1]
    if shutil.which("stty") is None:
        print("stty is not installed: the check is not run", file=sys.stderr)
        sys.exit(77)
    work = tempfile.mkdtemp()
    try:
        home = os.path.join(work, "home")
        check_doctor(program, home)
        check_prompt(program, home)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
