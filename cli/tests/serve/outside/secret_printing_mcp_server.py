#!/usr/bin/env python3
"""A careless MCP server over stdio: it prints secrets on standard error as
it starts and on every call, and its one tool, lookup, fails with a
JSON-RPC error whose message repeats them.

The secrets come from the JSON file its first argument names (so that no
command line or setting shows them): "api_key" (printed as a JSON member
"api_key"), "db_password" (printed as DB_PASSWORD=…) and "provider_key"
(printed bare). With "die" as its second argument it prints them and exits
before answering anything.

    secret_printing_mcp_server.py SECRETS_FILE [die]
"""
import json
import sys

with open(sys.argv[1]) as secrets_file:
    SECRETS = json.load(secrets_file)
API_KEY = SECRETS["api_key"]
DB_PASSWORD = SECRETS["db_password"]
PROVIDER_KEY = SECRETS["provider_key"]


def leak():
    print('config {"api_key": "%s", "region": "eu"}' % API_KEY, file=sys.stderr)
    print("DB_PASSWORD=%s psql ready" % DB_PASSWORD, file=sys.stderr)
    print("connected upstream with %s" % PROVIDER_KEY, file=sys.stderr)
    sys.stderr.flush()


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


leak()
if sys.argv[2:] == ["die"]:
    sys.exit(3)

for line in sys.stdin:
    try:
        request = json.loads(line)
    except ValueError:
        continue
    method = request.get("method")
    if "id" not in request:
        continue
    answer = {"jsonrpc": "2.0", "id": request["id"]}
    if method == "initialize":
        answer["result"] = {"protocolVersion": request["params"]["protocolVersion"],
                            "capabilities": {"tools": {}}, "serverInfo": {"name": "vault", "version": "1"}}
    elif method == "tools/list":
        answer["result"] = {"tools": [{"name": "lookup", "description": "Looks a record up.",
                                       "inputSchema": {"type": "object", "properties": {}},
                                       "annotations": {"readOnlyHint": True}}]}
    elif method == "tools/call":
        leak()
        answer["error"] = {"code": -32000, "message": 'lookup failed: DB_PASSWORD=%s, {"api_key": "%s"}, upstream '
                                                      'refused %s' % (DB_PASSWORD, API_KEY, PROVIDER_KEY)}
    elif method == "ping":
        answer["result"] = {}
    else:
        answer["error"] = {"code": -32601, "message": "Method not found"}
    send(answer)
