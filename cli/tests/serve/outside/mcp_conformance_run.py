#!/usr/bin/env python3
"""Runs the client scenarios of the MCP conformance framework against zelto.

The framework (pinned in mcp_conformance/package-lock.json, cached by
tools/setup.sh) runs under the Node.js 22 the cache keeps. Each scenario
starts its own test server on 127.0.0.1 and runs mcp_conformance_client.py
with its URL. The run passes when every scenario passes but those in
expected_failures.yml, and those fail: a scenario that starts passing or a
new failure both fail the check.

    mcp_conformance_run.py ZELTO_PROGRAM NODE22 NODE_MODULES EXPECTED_FAILURES
"""
import os
import shlex
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, node, node_modules, expected = sys.argv[1:]
    framework = os.path.join(node_modules, "@modelcontextprotocol", "conformance", "dist", "index.js")
    for path, what in ((node, "Node.js 22"), (framework, "the MCP conformance framework")):
        if not os.path.exists(path):
            print("SKIP: %s is not in the dependency cache (tools/setup.sh)" % what)
            sys.exit(77)
    adapter = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mcp_conformance_client.py")
    command = " ".join(shlex.quote(word) for word in (sys.executable, adapter, program))
    with tempfile.TemporaryDirectory() as results:
        environment = {**os.environ, "NO_PROXY": "127.0.0.1,localhost,::1", "no_proxy": "127.0.0.1,localhost,::1"}
        done = subprocess.run([node, framework, "client", "--command", command, "--suite", "all",
                               "--expected-failures", expected, "--timeout", "60000", "-o", results],
                              stdin=subprocess.DEVNULL, env=environment, timeout=840)
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
