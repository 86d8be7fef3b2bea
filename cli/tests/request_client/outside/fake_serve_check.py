#!/usr/bin/env python3
"""python3-websockets plays `zelto serve` for the one-request client.

Each case starts a listener on 127.0.0.1 (port 0), runs the client driver
against it and compares the line it prints. The WebSocket cases also check
the upgrade (no Origin, no subprotocol, path /ws) and the one request frame.

    fake_serve_check.py REQUEST_CLIENT_DRIVER
"""
import asyncio
import http
import json
import sys

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

REQUEST = {"id": 1, "method": "mcp.reload", "params": {"name": "fs"}}
UPGRADE_LIMIT_MS = 700


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


async def run_driver(driver, port):
    process = await asyncio.create_subprocess_exec(driver, str(port), str(UPGRADE_LIMIT_MS),
                                                   stdout=asyncio.subprocess.PIPE)
    out, _ = await asyncio.wait_for(process.communicate(), 20)
    if process.returncode != 0:
        fail("the driver exited %d" % process.returncode)
    return out.decode().rstrip("\n")


async def events_first(ws):
    await ws.send(json.dumps({"event": "snapshot", "data": {}}))
    await ws.send(json.dumps({"event": "roster.changed", "data": {}}))
    await ws.send(json.dumps({"id": "1", "result": "a string id"}))
    await ws.send(json.dumps({"id": 2, "result": "another id"}))
    await ws.send(b'{"id":1,"result":"binary"}')
    await ws.ping(b"are you there")
    await ws.send(json.dumps({"id": 1, "result": {"reloaded": ["fs"]}}))


async def error_reply(ws):
    await ws.send(json.dumps({"event": "snapshot", "data": {}}))
    await ws.send(json.dumps({"id": 1, "error": {"message": "unknown method mcp.reload"}}))


async def close_early(ws):
    await ws.send(json.dumps({"event": "snapshot", "data": {}}))
    await ws.close()


async def drop_early(ws):
    await ws.send(json.dumps({"id": "1", "result": 1}))
    ws.transport.abort()


async def not_json(ws):
    await ws.send("{oops")


async def websocket_case(driver, script, expected, dropped=True):
    seen = {}

    async def handler(ws, path=None):
        seen["path"] = getattr(ws, "path", path)
        seen["headers"] = dict(ws.request_headers)
        seen["frame"] = await ws.recv()
        await script(ws)
        try:
            await asyncio.wait_for(ws.wait_closed(), 10)
        except asyncio.TimeoutError:
            pass
        seen["close_code"] = ws.close_code

    async with websockets.serve(handler, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        got = await run_driver(driver, port)
    name = script.__name__
    if not (got == expected or (expected.endswith("*") and got.startswith(expected[:-1]) and len(got) > len(expected))):
        fail("%s: the client printed %r, not %r" % (name, got, expected))
    if seen.get("path") != "/ws":
        fail("%s: the client asked for %r" % (name, seen.get("path")))
    headers = {key.lower() for key in seen.get("headers", {})}
    if "origin" in headers or "sec-websocket-protocol" in headers:
        fail("%s: the upgrade carried %r" % (name, sorted(headers)))
    if not isinstance(seen.get("frame"), str) or json.loads(seen["frame"]) != REQUEST:
        fail("%s: the request frame was %r" % (name, seen.get("frame")))
    if seen["frame"] != json.dumps(REQUEST, separators=(",", ":")):
        fail("%s: the request frame is not compact JSON in order: %r" % (name, seen["frame"]))
    # The client drops the connection without a close handshake: 1006.
    if dropped and seen.get("close_code") != 1006:
        fail("%s: the connection ended with close code %r, not dropped" % (name, seen.get("close_code")))


async def plain_http_case(driver):
    # The upgrade is answered with an ordinary page: not a serve.
    def process_request(path, headers):
        return http.HTTPStatus.OK, [("Content-Type", "text/plain")], b"zelto"

    async def handler(ws, path=None):
        fail("a plain HTTP answer still reached the WebSocket handler")

    async with websockets.serve(handler, "127.0.0.1", 0, process_request=process_request) as server:
        got = await run_driver(driver, server.sockets[0].getsockname()[1])
    if got != "no serve":
        fail("plain HTTP 200: the client printed %r" % got)


async def silent_case(driver):
    # Accepts and never answers: no serve once the upgrade limit has passed.
    held = []

    async def hold(reader, writer):
        held.append(writer)

    server = await asyncio.start_server(hold, "127.0.0.1", 0)
    loop = asyncio.get_running_loop()
    started = loop.time()
    got = await run_driver(driver, server.sockets[0].getsockname()[1])
    elapsed = loop.time() - started
    for writer in held:
        writer.close()
    server.close()
    await server.wait_closed()
    if got != "no serve":
        fail("silent listener: the client printed %r" % got)
    if elapsed < UPGRADE_LIMIT_MS / 1000 * 0.9:
        fail("silent listener: given up after %.2f s, before the limit" % elapsed)


async def main_async(driver):
    await websocket_case(driver, events_first, 'result {"reloaded":["fs"]}')
    await websocket_case(driver, error_reply, "error reply unknown method mcp.reload")
    await websocket_case(driver, close_early, "failed zelto serve closed the connection", dropped=False)
    await websocket_case(driver, drop_early, "failed zelto serve closed the connection", dropped=False)
    await websocket_case(driver, not_json, "failed *")
    await plain_http_case(driver)
    await silent_case(driver)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    asyncio.run(main_async(sys.argv[1]))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
