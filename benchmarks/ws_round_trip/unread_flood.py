#!/usr/bin/env python3
"""Sends TOTAL `hello` requests to ws://127.0.0.1:PORT/ws and reads none of
the replies, while it samples the resident memory of the server's process
PID. Prints, in MiB: the RSS before, the highest RSS while the flood is
sent and held, and the RSS 2 s after the client has left.

    unread_flood.py PORT PID TOTAL
"""
import base64
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from process_status import status_kib  # noqa: E402


def rss_mib(pid):
    return status_kib(pid, "VmRSS") / 1024


def masked_frame(text):
    payload = text.encode()
    key = os.urandom(4)
    repeated = (key * (len(payload) // 4 + 1))[:len(payload)]
    masked = (int.from_bytes(payload, "big") ^ int.from_bytes(repeated, "big")).to_bytes(len(payload), "big")
    return struct.pack("!BB", 0x81, 0x80 | len(payload)) + key + masked


def main():
    port, pid, total = (int(argument) for argument in sys.argv[1:4])
    before = rss_mib(pid)
    sock = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += sock.recv(1)
    if not head.startswith(b"HTTP/1.1 101"):
        sys.exit("no upgrade: %r" % head)
    frames = b"".join(masked_frame('{"id":%d,"method":"hello"}' % i) for i in range(total))
    sent = [0]

    def send_all():
        view = memoryview(frames)
        while sent[0] < len(frames):
            try:
                sent[0] += sock.send(view[sent[0]:sent[0] + 65536])
            except OSError:
                return

    sender = threading.Thread(target=send_all, daemon=True)
    sender.start()
    # Sampled until the server has taken all it will: the whole flood sent,
    # or no progress for two seconds, and then two seconds more.
    peak, last_progress, last_sent, quiet_since = before, time.monotonic(), 0, None
    while True:
        time.sleep(0.05)
        peak = max(peak, rss_mib(pid))
        now = time.monotonic()
        if sent[0] != last_sent:
            last_sent, last_progress = sent[0], now
        settled = sent[0] == len(frames) or now - last_progress > 2
        if settled and quiet_since is None:
            quiet_since = now
        if quiet_since is not None and now - quiet_since > 2:
            break
    sock.close()
    time.sleep(2)
    print("%.1f %.1f %.1f" % (before, peak, rss_mib(pid)))


if __name__ == "__main__":
    main()
