#!/usr/bin/env python3
"""A reply whose stream holds one 200 MB event, read by the provider request
beside curl reading the same stream to /dev/null, in one run: our peak
resident set (target <= 100 MB: the event is refused once it passes 16 MiB)
beside curl's, and the ratio. A local server on 127.0.0.1 writes the event
in 64 KiB chunks as it goes, so it holds none of it.

    benchmarks/sse_event_rss.py [BENCH]   (default: build/benchmarks/sse_event_rss_bench)
"""

import http.server
import subprocess
import sys
import tempfile
import threading

EVENT_BYTES = 200 * 1000 * 1000
CHUNK = b"x" * 65536


def sse(kind, data):
    return f"event: {kind}\ndata: {data}\n\n".encode()


OPENING = (sse("message_start", '{"type":"message_start","message":{"usage":{"input_tokens":3}}}') +
           sse("content_block_start",
               '{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}'))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(OPENING)
            self.wfile.write(b"event: content_block_delta\ndata: ")
            sent = 0
            while sent < EVENT_BYTES:
                self.wfile.write(CHUNK)
                sent += len(CHUNK)
            self.wfile.write(b"\n\n")
        except (BrokenPipeError, ConnectionResetError):
            pass


def peak_kib(command):
    with tempfile.NamedTemporaryFile() as report:
        out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        return int(open(report.name).read().split()[-1]), out


def main(bench):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}"
    ours, output = peak_kib([bench, url])
    peer, _ = peak_kib(["curl", "-sN", "-X", "POST", "-d", "{}", "-o", "/dev/null", url + "/v1/messages"])
    server.shutdown()
    last = [line for line in output.splitlines() if not line.startswith("peak_kib")][-1:]
    print(f"reply ends: {last[0] if last else '(nothing)'}")
    print(f"200 MB event: ours {ours / 1024:7.1f} MB  curl {peer / 1024:7.1f} MB  ratio {ours / peer:5.2f}x  "
          f"(target <= 100 MB) {'ok' if ours <= 100 * 1000 else 'OVER'}")
    return 0 if ours <= 100 * 1000 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/benchmarks/sse_event_rss_bench"))
