#!/usr/bin/env python3
"""The local API of `zelto serve` tried as an attacker on the same computer.

Starts `zelto serve --ready-stdout --port 0` on fresh data folders and talks
to it over raw sockets, WebSocket frames written by hand:

- pages on look-alike hosts and foreign `Host` headers are refused (403),
  loopback pages get the upgrade (101);
- a client of another user (uid 65534 through setpriv, when run as root)
  is refused, and serve logs it;
- request ids come back byte for byte, and every reply is one frame;
- a client that floods requests without reading stalls only itself, and
  gets every reply, each once, once it reads (the requests run side by
  side, so their replies may come in another order);
- under a limit of 64 open files, 100 idle connections are dropped after
  the head time-out, the accept loop stays near idle meanwhile, and a new
  GET / is answered afterwards (not in the address sanitizer build).

    local_api_as_attacker.py ZELTO_PROGRAM
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

# The serve's limit for a request head, in seconds.
HEAD_LIMIT = 30


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


class Serve:
    """One `zelto serve` on a data folder of its own; stderr goes to a file."""

    def __init__(self, program, root, name, prefix=()):
        self.home = os.path.join(root, name)
        os.makedirs(self.home)
        self.log_path = os.path.join(root, name + ".log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [*prefix, program, "serve", "--ready-stdout", "--port", "0", "--home", self.home],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log,
            env={"ZELTO_STORE_WORKER_CHECK": "abort", **os.environ, "NO_COLOR": "1", "ZELTO_MODELS_FETCH": "0",
                 "ZELTO_MARKETPLACE_FETCH": "0"})
        line = self.process.stdout.readline().decode()
        try:
            self.port = json.loads(line)["port"]
        except (ValueError, KeyError):
            self.stop()
            fail("no readiness line: %r (log: %s)" % (line, self.log_text()))

    def log_text(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode(errors="replace")

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def handshake_text(port, headers=(), host=None):
    lines = ["GET /ws HTTP/1.1", "Host: " + (host or "127.0.0.1:%d" % port), "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)).decode(),
             "Sec-WebSocket-Version: 13"]
    lines += ["%s: %s" % header for header in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def masked_frame(text):
    payload = text.encode()
    size = len(payload)
    if size < 126:
        head = struct.pack("!BB", 0x81, 0x80 | size)
    elif size < 65536:
        head = struct.pack("!BBH", 0x81, 0x80 | 126, size)
    else:
        head = struct.pack("!BBQ", 0x81, 0x80 | 127, size)
    key = os.urandom(4)
    repeated = (key * (size // 4 + 1))[:size]
    masked = (int.from_bytes(payload, "big") ^ int.from_bytes(repeated, "big")).to_bytes(size, "big")
    return head + key + masked


class Client:
    """A WebSocket client over a raw socket."""

    def __init__(self, port, headers=(), host=None, timeout=20):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.sendall(handshake_text(port, headers, host))
        self.reader = self.sock.makefile("rb", buffering=1 << 16)
        status_line = self.reader.readline().decode()
        while self.reader.readline() not in (b"\r\n", b""):
            pass
        self.status = int(status_line.split()[1]) if status_line else 0

    def send(self, text):
        self.sock.sendall(masked_frame(text))

    def frame(self):
        """(final, opcode, payload) of the next frame."""
        first, second = self.read(2)
        size = second & 0x7F
        if size == 126:
            size = struct.unpack("!H", self.read(2))[0]
        elif size == 127:
            size = struct.unpack("!Q", self.read(8))[0]
        if second & 0x80:
            fail("a server frame is masked")
        return bool(first & 0x80), first & 0x0F, self.read(size)

    def reply(self):
        """The next text message that is not an event, as its text."""
        while True:
            final, opcode, payload = self.frame()
            if opcode != 1 or not final:
                fail("expected one whole text frame, got final=%s opcode=%d" % (final, opcode))
            text = payload.decode()
            if not text.startswith('{"event"'):
                return text

    def read(self, size):
        data = self.reader.read(size)
        if len(data) != size:
            fail("the connection ended early")
        return data

    def close(self):
        self.reader.close()
        self.sock.close()


def check_origins_and_hosts(port):
    refused = ["https://example.com", "http://127.0.0.1.evil.example", "http://127.0.0.1evil.com",
               "https://127.0.0.5.example.com:8443", "http://[::1].evil.example", "http://localhost.evil.example",
               "http://127.0.0.1:80@evil.example", "http://127.1", "http://2130706433",
               "http://[::ffff:127.0.0.1]", "http://localhost:5173/page", "null", ""]
    accepted = ["http://localhost:5173", "HTTP://LOCALHOST:1", "https://127.0.0.2", "http://[::1]:3000"]
    for origin in refused + accepted:
        client = Client(port, [("Origin", origin)])
        expected = 403 if origin in refused else 101
        if client.status != expected:
            fail("Origin %r answered %d, not %d" % (origin, client.status, expected))
        client.close()
    twice = Client(port, [("Origin", "http://localhost"), ("Origin", "http://localhost")])
    if twice.status != 403:
        fail("two Origin lines answered %d" % twice.status)
    for host, expected in [("evil.example:%d" % port, 403), ("127.0.0.1.evil.example", 403),
                           ("localhost:%d" % port, 101), ("[::1]:%d" % port, 101)]:
        client = Client(port, host=host)
        if client.status != expected:
            fail("Host %r answered %d, not %d" % (host, client.status, expected))
        client.close()


PROBE = """
import socket, sys
port = int(sys.argv[1])
for request in (b"GET /ws HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n"
                b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\n\\r\\n",
                b"GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: close\\r\\n\\r\\n"):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(request)
    print(s.recv(200).split(b"\\r\\n")[0].decode())
    s.close()
"""


def check_another_user(serve):
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or not setpriv:
        print("not root or no setpriv: the check as another user is not run", file=sys.stderr)
        return
    run = subprocess.run([setpriv, "--reuid", "65534", "--regid", "65534", "--clear-groups",
                          sys.executable, "-c", PROBE, str(serve.port)],
                         capture_output=True, text=True, cwd="/", timeout=30)
    if run.returncode != 0 and "setpriv" in run.stderr:
        print("setpriv cannot change the user here (%s): the check as another user is not run"
              % run.stderr.strip(), file=sys.stderr)
        return
    lines = run.stdout.splitlines()
    if run.returncode != 0 or len(lines) != 2:
        fail("the probe as uid 65534 failed: %r %r" % (run.stdout, run.stderr))
    if not lines[0].startswith("HTTP/1.1 403"):
        fail("uid 65534 got %r for /ws" % lines[0])
    if not lines[1].startswith("HTTP/1.1 200"):
        fail("uid 65534 got %r for GET /" % lines[1])
    for _ in range(50):
        if "refused a local API client of another user" in serve.log_text():
            break
        time.sleep(0.1)
    log = serve.log_text()
    if not any("WARN" in line and "refused a local API client of another user" in line and "uid=65534" in line
               for line in log.splitlines()):
        fail("no WARN line for uid 65534: %r" % log)


def check_ids_and_frames(port):
    client = Client(port)
    if client.status != 101:
        fail("a plain client answered %d" % client.status)
    for written in ["123456789012345678901234567890", "-0", "1E2", '"\\u0041"', '{ "n" : [1, 2] }']:
        client.send('{"id":%s,"method":"nope"}' % written)
        reply = client.reply()
        if reply != '{"error":{"message":"unknown method nope"},"id":%s}' % written:
            fail("id %r came back as %r" % (written, reply))
    # A reply far over any write buffer still goes out as one frame.
    long_id = '"' + "x" * 200000 + '"'
    client.send('{"id":%s,"method":"hello"}' % long_id)
    reply = client.reply()
    if not reply.startswith('{"id":' + long_id + ',"result":'):
        fail("the long id's reply starts %r" % reply[:80])
    client.close()


def check_flood(port):
    total = 100000
    flooding = Client(port)
    frames = b"".join(masked_frame('{"id":%d,"method":"hello"}' % i) for i in range(total))
    sender = threading.Thread(target=flooding.sock.sendall, args=(frames,), daemon=True)
    sender.start()
    sender.join(2)
    # The flooding client reads nothing yet; another one is still served.
    other = Client(port, timeout=10)
    other.send('{"id":"other","method":"hello"}')
    if not other.reply().startswith('{"id":"other","result":'):
        fail("the other client's hello was not answered")
    other.close()
    answered = set()
    for count in range(total):
        reply = flooding.reply()
        head = reply[:reply.find(',"result":')] if ',"result":' in reply else ""
        reply_id = head[len('{"id":'):] if head.startswith('{"id":') else ""
        if not reply_id.isdigit() or int(reply_id) >= total or int(reply_id) in answered:
            fail("reply %d of the flood was %r" % (count, reply[:80]))
        answered.add(int(reply_id))
    sender.join(10)
    if sender.is_alive():
        fail("the flood was not all taken")
    flooding.close()


def check_idle_connections(program, root):
    # UndefinedBehaviorSanitizer reads the memory behind an object's vtable
    # through a pipe it opens for the check; at the open-file limit it cannot,
    # and reports every object it has not checked before as one with an
    # invalid vptr ("<memory cannot be printed>"), which ends serve.
    if os.environ.get("ZELTO_SANITIZE") == "address":
        print("the open-file limit check is not run in the address sanitizer build", file=sys.stderr)
        return
    prlimit = shutil.which("prlimit")
    if not prlimit:
        print("prlimit not found: the open-file limit check is not run", file=sys.stderr)
        return
    serve = Serve(program, root, "limited", prefix=(prlimit, "--nofile=64:64"))
    try:
        started = time.monotonic()
        cpu_before = serve.cpu_seconds()
        idle = [socket.create_connection(("127.0.0.1", serve.port), timeout=5) for _ in range(100)]
        # Serve holds what it can and leaves the rest to wait in the
        # listener's queue; each batch is dropped HEAD_LIMIT after its accept.
        deadline = started + 4 * HEAD_LIMIT
        for sock in idle:
            sock.settimeout(max(1, deadline - time.monotonic()))
            try:
                if sock.recv(1) != b"":
                    fail("an idle connection got data")
            except ConnectionResetError:
                pass
            except socket.timeout:
                fail("an idle connection was still open after %d s" % (4 * HEAD_LIMIT))
            sock.close()
        elapsed = time.monotonic() - started
        cpu = serve.cpu_seconds() - cpu_before
        if elapsed < HEAD_LIMIT - 1:
            fail("idle connections were dropped after %.1f s" % elapsed)
        if cpu > 0.1 * elapsed:
            fail("serve used %.2f s of CPU in %.1f s at the open-file limit" % (cpu, elapsed))
        probe = socket.create_connection(("127.0.0.1", serve.port), timeout=10)
        probe.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = b""
        while True:
            piece = probe.recv(4096)
            if not piece:
                break
            answer += piece
        probe.close()
        if not answer.startswith(b"HTTP/1.1 200") or not answer.endswith(b"zelto"):
            fail("GET / after the idle connections answered %r" % answer)
        print("idle: %d connections dropped within %.1f s, serve CPU %.2f s" % (len(idle), elapsed, cpu))
    finally:
        serve.stop()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="zelto-attacker-") as root:
        serve = Serve(program, root, "home")
        try:
            check_origins_and_hosts(serve.port)
            check_another_user(serve)
            check_ids_and_frames(serve.port)
            check_flood(serve.port)
            if serve.process.poll() is not None:
                fail("serve ended early: %s" % serve.log_text())
        finally:
            serve.stop()
        check_idle_connections(program, root)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
