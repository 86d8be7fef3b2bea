#!/usr/bin/env python3
"""Bytes through one SAP tunnel of a real `zelto serve`, beside socat forwarding.

The tunnel is set up as the tunnel check sets it up
(cli/tests/serve/outside/sap_tunnel_as_new_user.py): the fake relay as a
program, another Device on it playing the bridge, a `socat` echo as the SAP
system. The bridge sends MIB MiB as conn.data of CHUNK_KIB KiB (at most 8
unanswered) while it answers serve's conn.data and checks that the echo comes
back whole and in order. Beside it, in the same run, a client sends the same
amount through `socat TCP-LISTEN` forwarding on loopback to the same echo:
the upper bound. Both sides also send 100-byte messages one at a time and
time each until its echo is back.

Reports MB/s (bytes sent over the time until the last echoed byte was back),
the p50/p99 round trip of the 100-byte messages, the peak resident memory
of serve and of the forwarding socat (VmHWM), and serve's resident memory
a few seconds after the bridge closed the tunnel. Run by hand after building
`zelto` and `fake_relay_program`, with Debian's python3 (it has websockets):

    /usr/bin/python3 benchmarks/tunnel_vs_socat.py [BUILD_DIR] [MIB] [CHUNK_KIB]
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "cli", "tests", "serve", "outside"))
from sap_tunnel_as_new_user import free_port, paired_bridge  # noqa: E402
from sap_as_new_user import fail  # noqa: E402
from process_status import status_kib  # noqa: E402

MESSAGES = 100
MESSAGE_BYTES = 100
IDLE_SECONDS = 3
TARGET_MB_S = 40
TARGET_OVER_IDLE_MIB = 64


def peak_rss_kib(pid):
    return status_kib(pid, "VmHWM")


def percentile(samples, share):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def read_exactly(conn, view):
    got = 0
    while got < len(view):
        n = conn.recv_into(view[got:])
        if n == 0:
            fail("the forwarded connection ended early")
        got += n


def forwarding(echo_port):
    """socat forwarding a loopback port to the echo; the process and its port."""
    port = free_port()
    forward = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                "TCP:127.0.0.1:%d" % echo_port], stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            return forward, socket.create_connection(("127.0.0.1", port), 1)
        except OSError:
            time.sleep(0.05)
    fail("socat did not forward")


def socat_side(echo_port, total, chunk):
    """Round trips, then throughput through socat forwarding; with its peak RSS."""
    forward, conn = forwarding(echo_port)
    with conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        message = bytes(range(MESSAGE_BYTES))
        back = bytearray(MESSAGE_BYTES)
        trips = []
        for _ in range(MESSAGES):
            start = time.perf_counter()
            conn.sendall(message)
            read_exactly(conn, memoryview(back))
            trips.append(time.perf_counter() - start)
            if back != message:
                fail("socat echoed other bytes")
        block = os.urandom(chunk)

        def send_all():
            left = total
            while left > 0:
                piece = block[:min(chunk, left)]
                conn.sendall(piece)
                left -= len(piece)

        received = bytearray(chunk)
        start = time.perf_counter()
        sender = threading.Thread(target=send_all)
        sender.start()
        left = total
        while left > 0:
            size = min(chunk, left)
            read_exactly(conn, memoryview(received)[:size])
            if received[:size] != block[:size]:
                fail("socat echoed other bytes")
            left -= size
        seconds = time.perf_counter() - start
        sender.join()
        rss = max([peak_rss_kib(forward.pid)] + [0])
    forward.terminate()
    forward.wait(10)
    return {"mb_s": total / seconds / 1e6, "seconds": seconds, "trips": trips, "rss_kib": rss}


def tunnel_side(peer, serve, total, chunk):
    trips = []
    for _ in range(MESSAGES):
        echoed = peer.ask("tunnel_echo", conn="c1", bytes=MESSAGE_BYTES, chunk=MESSAGE_BYTES, window=1,
                          timeout_ms=20000)
        trips.append(echoed["seconds"])
    rss_before = peak_rss_kib(serve.pid)
    echoed = peer.ask("tunnel_echo", conn="c1", bytes=total, chunk=chunk, window=8, timeout_ms=60000)
    peak = peak_rss_kib(serve.pid)
    # What serve keeps once the burst is over and the tunnel has ended.
    sent = MESSAGES + (total + chunk - 1) // chunk
    closed = peer.call("conn.close", {"conn": "c1", "seq": sent})
    if closed != {"body": {}}:
        fail("conn.close was answered %r" % closed)
    time.sleep(IDLE_SECONDS)
    return {"mb_s": total / echoed["seconds"] / 1e6, "seconds": echoed["seconds"], "trips": trips,
            "rss_kib": peak, "rss_before_kib": rss_before, "rss_after_kib": status_kib(serve.pid, "VmRSS")}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    chunk = (int(sys.argv[3]) if len(sys.argv) > 3 else 1024) * 1024
    total = mib * 1024 * 1024
    program = os.path.join(build, "cli", "zelto")
    relay_program = os.path.join(build, "runner", "tests", "fake_relay_program")
    fake = os.path.join(root, "runner", "tests", "sap", "outside", "fake_sap_service.py")
    with tempfile.TemporaryFile() as serve_log:
        with paired_bridge(program, relay_program, fake, serve_log=serve_log) as (peer, serve, system, echo_port):
            opened = peer.call("conn.open", {"conn": "c1", "system": system, "service": "http"})
            if opened != {"body": {}}:
                fail("conn.open was answered %r" % opened)
            forwarded = socat_side(echo_port, total, chunk)
            tunnelled = tunnel_side(peer, serve, total, chunk)
            if serve.poll() is not None:
                fail("serve ended early")

    print("%d MiB echoed, %d KiB chunks, %d round trips of %d bytes; load %s" %
          (mib, chunk // 1024, MESSAGES, MESSAGE_BYTES, " ".join("%.1f" % x for x in os.getloadavg())))
    for name, side in (("tunnel (serve)", tunnelled), ("socat forward", forwarded)):
        print("  %-15s %8.1f MB/s (%.2f s)  p50 %.3f ms  p99 %.3f ms  peak RSS %d KiB" %
              (name, side["mb_s"], side["seconds"], percentile(side["trips"], 0.5) * 1e3,
               percentile(side["trips"], 0.99) * 1e3, side["rss_kib"]))
    print("  serve's peak RSS before the bulk transfer: %d KiB (%.1f MiB over it at the peak); RSS %d s after "
          "the tunnel ended: %d KiB" %
          (tunnelled["rss_before_kib"], (tunnelled["rss_kib"] - tunnelled["rss_before_kib"]) / 1024, IDLE_SECONDS,
           tunnelled["rss_after_kib"]))
    over_idle_mib = (tunnelled["rss_kib"] - tunnelled["rss_before_kib"]) / 1024
    print("  targets: tunnel >= %d MB/s (%s), serve's peak <= %d MiB over idle (%s)" %
          (TARGET_MB_S, "met" if tunnelled["mb_s"] >= TARGET_MB_S else "missed", TARGET_OVER_IDLE_MIB,
           "met" if over_idle_mib <= TARGET_OVER_IDLE_MIB else "missed"))
    print("  socat / tunnel: %.1fx the throughput, %.1fx faster p50" %
          (forwarded["mb_s"] / tunnelled["mb_s"],
           percentile(tunnelled["trips"], 0.5) / percentile(forwarded["trips"], 0.5)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
