#!/usr/bin/env python3
"""A scripted streamable-HTTP MCP server and OAuth endpoints on 127.0.0.1.

Usage: http_scripted_server.py CONFIG.json LOG.jsonl

Prints its port on the first line of standard output, then appends every
request it gets to LOG as one JSON object per line: method, path, query,
headers (names lower-cased, repeated names as lists), order (the header
names as they came) and body (text).

CONFIG (every key optional):
  mcp_path        the MCP endpoint's path ("/mcp")
  initialize      statuses answered to the first initialize POSTs, in order,
                  before one is answered normally ([503, 503] then OK)
  www_authenticate  header values sent with a 401 of `initialize`
  require_bearer  the only access tokens the endpoint takes; any other
                  (or none) gets 401 with `www_authenticate`
  session         the Mcp-Session-Id handed out ("session-1")
  sse             answer requests as event streams (a log notification
                  first, an `id:` and `retry:` line, CR LF line ends)
  get             "405" (default) or "stream": the GET stream sends
                  notifications/tools/list_changed with id "e1" and
                  retry 50, then ends; a later GET gets nothing more
  late_notice     with "get": "stream", the GET stream of this number
                  (counting from 1) sends a second list_changed with id
                  "e2"; the ones between end idle
  stall_initialize  seconds to wait before answering initialize
  tool_delay      seconds a tools/call of "slow" waits
  call_stream     how a tools/call's event stream goes: "resumable" (a
                  priming event with id "p1" and retry 50, then the stream
                  ends; a GET with Last-Event-ID "p1" gets the answer),
                  "silent" (as resumable, but no GET brings the answer) or
                  "no_id" (one notification without an id, then the end)
  call_challenge  a WWW-Authenticate value: every tools/call gets 403 with it
  list_challenge  a WWW-Authenticate value: every tools/list gets 401 with it
                  (a server that lets the handshake through)
  token_calls     access token -> how many tools/calls it answers; after
                  that a tools/call with it gets 401 with `www_authenticate`
                  (a token that expired while the connection lived)
  expire_session  a request after this many POSTs gets 404
  approve         an authorization endpoint's path: a GET there is approved
                  at once, a 302 to its redirect_uri with code "code-1" and
                  its state (an authorization server that asks nothing)
  routes          path -> list of answers given in order (the last one
                  repeats): {"status", "body" (text or JSON), "type",
                  "headers": [[name, value]...], "delay"}; "{base}" in a
                  body or header value stands for http://127.0.0.1:{port}
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlsplit

CONFIG = json.load(open(sys.argv[1]))
LOG = open(sys.argv[2], "a", buffering=1)
LOCK = threading.Lock()
STATE = {"initialize": 0, "posts": 0, "routes": {}, "streams": 0, "token_calls": {}, "held": {}}
TOOLS = [{"name": "echo", "inputSchema": {"type": "object"}},
         {"name": "slow", "inputSchema": {"type": "object"}}]


def record(handler, body):
    headers = {}
    for name, value in handler.headers.items():
        key = name.lower()
        if key in headers:
            old = headers[key]
            headers[key] = (old if isinstance(old, list) else [old]) + [value]
        else:
            headers[key] = value
    split = urlsplit(handler.path)
    with LOCK:
        LOG.write(json.dumps({"method": handler.command, "path": split.path, "query": split.query,
                              "headers": headers, "order": [name.lower() for name in handler.headers.keys()],
                              "body": body}) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer goes out as two writes, its head and its body: with Nagle's
    # algorithm the body waited for the client's delayed acknowledgement of
    # the head, some 40 ms for every request.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("content-length") or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def send(self, status, body=b"", content_type=None, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self, path):
        answers = CONFIG.get("routes", {}).get(path)
        if answers is None:
            return False
        with LOCK:
            index = STATE["routes"].get(path, 0)
            STATE["routes"][path] = index + 1
        answer = answers[min(index, len(answers) - 1)]
        time.sleep(answer.get("delay", 0))
        body = answer.get("body", "")
        if not isinstance(body, str):
            body = json.dumps(body)
        body = body.replace("{base}", "http://127.0.0.1:%d" % self.server.server_address[1])
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.send(answer.get("status", 200), body.encode(), answer.get("type", "application/json"),
                  [(name, value.replace("{base}", base)) for name, value in answer.get("headers", [])])
        return True

    # Whether a route or the 404 of an unknown path answered the request.
    def answered_elsewhere(self):
        path = urlsplit(self.path).path
        if self.route(path):
            return True
        if path != CONFIG.get("mcp_path", "/mcp"):
            self.send(404, b"not here", "text/plain")
            return True
        return False

    def approve(self):
        split = urlsplit(self.path)
        if split.path != CONFIG.get("approve"):
            return False
        query = parse_qs(split.query)
        redirect = query.get("redirect_uri", [""])[0]
        answer = urlencode({"code": "code-1", "state": query.get("state", [""])[0]})
        self.send(302, b"", "text/plain", [("Location", redirect + ("&" if "?" in redirect else "?") + answer)])
        return True

    # Whether the request's access token has answered all the tools/calls
    # `token_calls` gives it; counts this call when it has not.
    def token_expired(self):
        given = self.headers.get("authorization", "")
        token = given[len("Bearer "):] if given.startswith("Bearer ") else given
        allowed = CONFIG.get("token_calls", {}).get(token)
        if allowed is None:
            return False
        with LOCK:
            used = STATE["token_calls"].get(token, 0)
            if used >= allowed:
                return True
            STATE["token_calls"][token] = used + 1
        return False

    def do_GET(self):
        record(self, "")
        if self.approve() or self.answered_elsewhere():
            return
        resumed = self.headers.get("last-event-id")
        if resumed is not None and CONFIG.get("call_stream"):
            with LOCK:
                answer = STATE["held"].pop(resumed, None)
            stream = ("id: p2\ndata: " + answer + "\n\n").encode() if answer else b""
            self.send(200, stream, "text/event-stream")
            return
        if CONFIG.get("get", "405") != "stream":
            self.send(405, b"", "text/plain")
            return
        with LOCK:
            STATE["streams"] += 1
            number = STATE["streams"]
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        note = json.dumps({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
        if number == 1:
            self.wfile.write(("id: e1\r\nretry: 50\r\ndata: " + note + "\r\n\r\n").encode())
            self.wfile.flush()
        elif number == CONFIG.get("late_notice"):
            self.wfile.write(("id: e2\r\ndata: " + note + "\r\n\r\n").encode())
            self.wfile.flush()
        self.close_connection = True

    def do_DELETE(self):
        record(self, "")
        self.send(200, b"", "text/plain")

    def do_POST(self):
        body = self.read_body()
        record(self, body)
        if self.answered_elsewhere():
            return
        with LOCK:
            STATE["posts"] += 1
            posts = STATE["posts"]
        expire = CONFIG.get("expire_session")
        if expire is not None and posts > expire and self.headers.get("mcp-session-id"):
            self.send(404, b"", "text/plain")
            return
        required = CONFIG.get("require_bearer")
        if required is not None:
            given = self.headers.get("authorization", "")
            if given not in ["Bearer " + token for token in required]:
                headers = [("WWW-Authenticate", v) for v in CONFIG.get("www_authenticate", [])]
                self.send(401, b"", "text/plain", headers)
                return
        message = json.loads(body)
        method = message.get("method")
        if "id" not in message:
            self.send(202)
            return
        if method == "initialize":
            with LOCK:
                index = STATE["initialize"]
                STATE["initialize"] += 1
            statuses = CONFIG.get("initialize", [])
            if index < len(statuses):
                headers = [("WWW-Authenticate", v) for v in CONFIG.get("www_authenticate", [])]
                self.send(statuses[index], b"", "text/plain", headers)
                return
            time.sleep(CONFIG.get("stall_initialize", 0))
            result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {"listChanged": True}},
                      "serverInfo": {"name": "scripted-http", "version": "1"}}
        elif method == "tools/list" and CONFIG.get("list_challenge"):
            self.send(401, b"", "text/plain", [("WWW-Authenticate", CONFIG["list_challenge"])])
            return
        elif method == "tools/list":
            result = {"tools": TOOLS}
        elif method == "tools/call" and CONFIG.get("call_challenge"):
            self.send(403, b"", "text/plain", [("WWW-Authenticate", CONFIG["call_challenge"])])
            return
        elif method == "tools/call" and self.token_expired():
            headers = [("WWW-Authenticate", v) for v in CONFIG.get("www_authenticate", [])]
            self.send(401, b"", "text/plain", headers)
            return
        elif method == "tools/call":
            name = message["params"]["name"]
            if name == "slow":
                time.sleep(CONFIG.get("tool_delay", 0))
            text = json.dumps(message["params"].get("arguments", {}))
            result = {"content": [{"type": "text", "text": name + ":" + text}]}
        else:
            result = {}
        answer = json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": result})
        headers = []
        if method == "initialize":
            headers.append(("Mcp-Session-Id", CONFIG.get("session", "session-1")))
        mode = CONFIG.get("call_stream") if method == "tools/call" else None
        if mode == "no_id":
            note = json.dumps({"jsonrpc": "2.0", "method": "notifications/message",
                               "params": {"level": "info", "data": "working"}})
            self.send(200, ("data: " + note + "\n\n").encode(), "text/event-stream", headers)
        elif mode:
            if mode == "resumable":
                with LOCK:
                    STATE["held"]["p1"] = answer
            self.send(200, b"id: p1\nretry: 50\ndata:\n\n", "text/event-stream", headers)
        elif CONFIG.get("sse"):
            log = json.dumps({"jsonrpc": "2.0", "method": "notifications/message",
                              "params": {"level": "info", "data": "working"}})
            stream = ("id: a1\r\nretry: 10\r\ndata: " + log + "\r\n\r\n" + "data: " + answer + "\r\n\r\n").encode()
            self.send(200, stream, "text/event-stream", headers)
        else:
            self.send(200, answer.encode(), "application/json", headers)


class Server(ThreadingHTTPServer):
    # Room for a hundred requests that connect at once.
    request_queue_size = 256
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
