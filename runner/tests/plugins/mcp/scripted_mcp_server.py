#!/usr/bin/env python3
"""A scripted MCP server over stdio for the client's tests, hostile on request.

Modes (first argument, comma-separated): resources, instructions,
empty-instructions, junk (a banner, a message that is not JSON-RPC and an
answer to an unknown id before the initialize answer), ask-client (a ping
and a sampling request to the client after initializing), repeat-cursor,
endless (tools/list pages), fail-list, stderr-exit (five lines on standard
error, then exit before any answer), mute (reads, never
answers), version=V (the protocol version it
answers with), read-only (echo is listed with readOnlyHint true).

Tools: echo (its arguments back as text), big (5 MiB of text), huge (a line
over 64 MiB), env (its environment as JSON text), stall (never answers),
die (exits mid-call), held (answers once `n` held calls arrived, the last
first), seen (what it saw of the client: the initialize params, whether
notifications/initialized came, the cancellations, the client's answers to
its own requests; waits for those answers when it asked), change (adds a
tool and says so).

With MCP_RECORD set, every line the client wrote is appended to that file.
With MCP_STARTS set, the modes are appended to that file as a line when the
server starts. With MCP_HOLD set, the initialize answer waits until that
file (a FIFO) is opened for writing and closed again.
"""
import json
import os
import sys

modes = set(sys.argv[1].split(",")) if len(sys.argv) > 1 and sys.argv[1] else set()
version = next((m.split("=", 1)[1] for m in modes if m.startswith("version=")), None)
out = sys.stdout.buffer
record = open(os.environ["MCP_RECORD"], "ab") if os.environ.get("MCP_RECORD") else None
if os.environ.get("MCP_STARTS"):
    with open(os.environ["MCP_STARTS"], "a") as starts:
        starts.write((sys.argv[1] if len(sys.argv) > 1 else "") + "\n")


def send(message):
    out.write(json.dumps(message, separators=(",", ":")).encode() + b"\n")
    out.flush()


def result(mid, value):
    send({"jsonrpc": "2.0", "id": mid, "result": value})


def text(mid, value):
    result(mid, {"content": [{"type": "text", "text": value}]})


if "stderr-exit" in modes:
    for n in range(1, 6):
        sys.stderr.write(f"fatal line {n}\n")
    sys.stderr.flush()
    sys.exit(1)

if "mute" in modes:
    for raw in sys.stdin.buffer:
        pass
    sys.exit(0)

tools = [{"name": "echo", "description": "Echoes", "inputSchema": {"type": "object"}}]
if "read-only" in modes:
    tools[0]["annotations"] = {"readOnlyHint": True}
seen = {"initialize": None, "initialized": False, "cancelled": [], "answers": {}}
held = []
waiting_seen = None
pages = 0

for raw in sys.stdin.buffer:
    if record:
        record.write(raw)
        record.flush()
    message = json.loads(raw)
    method, mid = message.get("method"), message.get("id")
    params = message.get("params") or {}
    if method is None:
        seen["answers"][str(mid)] = message
        if waiting_seen is not None and len(seen["answers"]) >= 2:
            text(waiting_seen, json.dumps(seen))
            waiting_seen = None
        continue
    if mid is None:
        if method == "notifications/initialized":
            seen["initialized"] = True
        elif method == "notifications/cancelled":
            seen["cancelled"].append(params)
        continue
    if method == "initialize":
        seen["initialize"] = params
        if os.environ.get("MCP_HOLD"):
            with open(os.environ["MCP_HOLD"], "rb") as gate:
                gate.read()
        if "junk" in modes:
            out.write(b"server starting up\r\n\n")
            out.write(b'{"not":"json-rpc"}\n[1,2\n')
            send({"jsonrpc": "2.0", "id": 999, "result": {}})
        capabilities = {"tools": {"listChanged": True}}
        if "resources" in modes:
            capabilities["resources"] = {}
        answer = {"protocolVersion": version or params.get("protocolVersion"), "capabilities": capabilities,
                  "serverInfo": {"name": "scripted", "version": "1"}}
        if "instructions" in modes:
            answer["instructions"] = "Use the echo tool."
        if "empty-instructions" in modes:
            answer["instructions"] = ""
        result(mid, answer)
        if "ask-client" in modes:
            send({"jsonrpc": "2.0", "id": "s1", "method": "ping"})
            send({"jsonrpc": "2.0", "id": "s2", "method": "sampling/createMessage", "params": {"messages": []}})
        continue
    if method == "tools/list":
        pages += 1
        if "fail-list" in modes:
            send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32000, "message": "listing broke"}})
        elif "repeat-cursor" in modes:
            result(mid, {"tools": [{"name": f"page{pages}", "inputSchema": {"type": "object"}}], "nextCursor": "c1"})
        elif "endless" in modes:
            result(mid, {"tools": [{"name": f"t{pages}", "inputSchema": {"type": "object"}}],
                         "nextCursor": f"c{pages}"})
        else:
            result(mid, {"tools": tools})
        continue
    if method != "tools/call":
        send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "Method not found"}})
        continue
    name, arguments = params.get("name"), params.get("arguments") or {}
    if name == "echo":
        text(mid, json.dumps(arguments, sort_keys=True))
    elif name == "big":
        text(mid, "x" * (5 << 20))
    elif name == "huge":
        out.write(b'{"jsonrpc":"2.0","id":' + str(mid).encode() + b',"result":"' + b"y" * (65 << 20))
        out.flush()
    elif name == "env":
        text(mid, json.dumps(dict(os.environ)))
    elif name == "stall":
        pass
    elif name == "die":
        sys.exit(3)
    elif name == "held":
        held.append((mid, arguments.get("i")))
        if len(held) == arguments.get("n"):
            for hid, i in reversed(held):
                text(hid, str(i))
            held = []
    elif name == "seen":
        if "ask-client" in modes and len(seen["answers"]) < 2:
            waiting_seen = mid
        else:
            text(mid, json.dumps(seen))
    elif name == "change":
        tools.append({"name": f"added{len(tools)}", "inputSchema": {"type": "object"}})
        send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
        text(mid, "changed")
    else:
        send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32602, "message": f"Unknown tool: {name}"}})
