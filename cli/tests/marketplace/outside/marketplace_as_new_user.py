#!/usr/bin/env python3
"""The marketplace and the model catalog refresh tried as a new user would.

A scripted web server on 127.0.0.1 serves both documents with entity tags and
304 answers; `zelto serve` fetches them (its URL variables point there), a
python3-websockets client lists and reloads the marketplace, and `zelto models
reload` runs against the running serve.

    marketplace_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "resources", "data")


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def dated(name, updated):
    with open(os.path.join(RESOURCES, name), encoding="utf-8") as file:
        document = json.load(file)
    document["updated"] = updated
    return json.dumps(document).encode()


class Documents:
    def __init__(self):
        self.lock = threading.Lock()
        self.bodies = {}
        self.requests = []

    def set(self, path, body):
        with self.lock:
            self.bodies[path] = body


def make_handler(documents):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with documents.lock:
                documents.requests.append((self.path, self.headers.get("If-None-Match")))
                body = documents.bodies.get(self.path)
            if body is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            tag = '"%s"' % hashlib.sha256(body).hexdigest()[:16]
            if self.headers.get("If-None-Match") == tag:
                self.send_response(304)
                self.send_header("ETag", tag)
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("ETag", tag)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def start_serve(program, home, environment):
    return subprocess.Popen(
        [program, "serve", "--ready-stdout", "--port", "0", "--home", home],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)


def read_ready_port(serve):
    line = serve.stdout.readline().decode()
    try:
        return json.loads(line)["port"]
    except (ValueError, KeyError):
        fail("no readiness line: %r (stderr: %s)" % (line, serve.stderr.read().decode()))


async def call(socket, request_id, method, params=None):
    await socket.send(json.dumps({"id": request_id, "method": method, "params": params}))
    while True:
        reply = json.loads(await asyncio.wait_for(socket.recv(), 20))
        if reply.get("id") == request_id:
            return reply


async def browse(port, documents):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        if "result" not in await call(socket, 1, "bootstrap"):
            fail("bootstrap failed")
        listed = (await call(socket, 2, "marketplace", {"query": "github"})).get("result")
        plugins = [plugin["id"] for plugin in listed["plugins"]]
        if plugins[:1] != ["github"] or listed["plugins"][0]["installed_on"] != []:
            fail("marketplace with query github listed %r" % plugins)
        everything = (await call(socket, 3, "marketplace")).get("result")
        if len(everything["plugins"]) != 45 or len(everything["bots"]) != 9:
            fail("the served index is not the one in force: %d plugins" % len(everything["plugins"]))
        if everything["bots"][0]["routines"][0]["schedule_text"] is None:
            fail("a template routine has no schedule text: %r" % everything["bots"][0])

        documents.set("/marketplace/v1.json", dated("marketplace_index.json", "2027-02-01T00:00:00Z"))
        first = (await call(socket, 4, "marketplace.reload")).get("result")
        second = (await call(socket, 5, "marketplace.reload")).get("result")
        if first != {"changed": True, "updated": "2027-02-01T00:00:00Z"}:
            fail("the first reload answered %r" % first)
        if second != {"changed": False, "updated": "2027-02-01T00:00:00Z"}:
            fail("the second reload answered %r" % second)
        tags = [tag for path, tag in documents.requests if path == "/marketplace/v1.json"]
        if tags[-1] is None:
            fail("the second reload sent no If-None-Match: %r" % documents.requests)

        nope = await call(socket, 6, "bots.create", {"template_id": "nope", "runner_id": "x"})
        if nope.get("error", {}).get("message") != "No bot nope in the marketplace":
            fail("bots.create with an unknown template answered %r" % nope)


def stop(serve):
    serve.terminate()
    try:
        serve.wait(10)
    except subprocess.TimeoutExpired:
        serve.kill()
        serve.wait()


def main():
    if len(sys.argv) != 2:
        fail("usage: marketplace_as_new_user.py ZELTO_PROGRAM")
    program = sys.argv[1]
    documents = Documents()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(documents))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    documents.set("/marketplace/v1.json", dated("marketplace_index.json", "2027-01-01T00:00:00Z"))
    documents.set("/models/v1.json", dated("model_catalog.json", "2026-11-01T00:00:00Z"))
    root = tempfile.mkdtemp(prefix="zelto-market-")
    try:
        home = os.path.join(root, "home")
        environment = {"ZELTO_STORE_WORKER_CHECK": "abort", **os.environ, "NO_COLOR": "1", "HOME": root,
                       "ZELTO_MARKETPLACE_URL": base + "/marketplace/v1.json",
                       "ZELTO_MODELS_URL": " %s/models/v1.json " % base}
        serve = start_serve(program, home, environment)
        try:
            port = read_ready_port(serve)
            asyncio.run(browse(port, documents))
            documents.set("/models/v1.json", dated("model_catalog.json", "2026-12-01T00:00:00Z"))
            reload = subprocess.run([program, "--home", home, "--port", str(port), "models", "reload"],
                                    capture_output=True, text=True, env=environment, timeout=30)
            if reload.stdout != "zelto serve now uses the model catalog of 2026-12-01T00:00:00Z.\n":
                fail("models reload printed %r %r" % (reload.stdout, reload.stderr))
        finally:
            stop(serve)
        with open(os.path.join(home, "marketplace.json"), encoding="utf-8") as file:
            cached = json.load(file)
        if cached["index"]["updated"] != "2027-02-01T00:00:00Z" or list(cached) != ["etag", "checked_at", "index"]:
            fail("marketplace.json holds %r" % list(cached))

        # An index that does not validate is refused: the cached one stays.
        documents.set("/marketplace/v1.json", b'{"version":2,"updated":"2028-01-01T00:00:00Z"}')
        refused = subprocess.run([program, "--home", home, "marketplace", "reload"],
                                 capture_output=True, text=True, env=environment, timeout=30)
        if "The marketplace index is version 2; this Zelto reads version 1" not in refused.stderr:
            fail("a reload of an invalid index printed %r %r" % (refused.stdout, refused.stderr))
        with open(os.path.join(home, "marketplace.json"), encoding="utf-8") as file:
            if json.load(file)["index"]["updated"] != "2027-02-01T00:00:00Z":
                fail("an invalid index replaced the cached one")

        # A broken cache file is left alone while updates are off.
        broken_home = os.path.join(root, "broken")
        os.makedirs(broken_home, mode=0o700)
        with open(os.path.join(broken_home, "marketplace.json"), "w") as file:
            file.write("{broken")
        quiet = {**environment, "ZELTO_MARKETPLACE_FETCH": "0", "ZELTO_MODELS_FETCH": "0"}
        serve = start_serve(program, broken_home, quiet)
        try:
            port = read_ready_port(serve)

            async def listing():
                async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
                    listed = (await call(socket, 1, "marketplace")).get("result")
                    reload = await call(socket, 2, "marketplace.reload")
                    return listed, reload
            listed, reload = asyncio.run(listing())
        finally:
            stop(serve)
        if len(listed["plugins"]) != 45 or reload.get("error", {}).get("message") != "Marketplace updates are off":
            fail("with a broken cache: %d plugins, reload %r" % (len(listed["plugins"]), reload))
        with open(os.path.join(broken_home, "marketplace.json")) as file:
            if file.read() != "{broken":
                fail("the broken cache file was changed")
    finally:
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)
    print("marketplace_as_new_user: ok")


if __name__ == "__main__":
    main()
