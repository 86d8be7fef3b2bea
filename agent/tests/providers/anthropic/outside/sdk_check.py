#!/usr/bin/env python3
"""The Messages SDK's message stream against ours: for each of three recorded
streams (text, thinking, tool use) the message the SDK assembles must equal
the message our events assemble to (texts, thinking and signature, tool name
and input, stop reason, token counts). Exits 77 (skipped) when the SDK could
not be installed.

    sdk_check.py DRIVER SDK_DIR
"""

import json
import os
import subprocess
import sys

CASES = ["text", "thinking", "tool_use"]
HERE = os.path.dirname(os.path.abspath(__file__))


def check(driver, sdk_dir, case):
    with subprocess.Popen([driver, case], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as server:
        ours = json.loads(server.stdout.readline())
        url = server.stdout.readline().strip()
        try:
            theirs = json.loads(subprocess.run(["node", os.path.join(HERE, "sdk_stream.cjs"), sdk_dir, url],
                                               stdout=subprocess.PIPE, check=True, text=True, timeout=60).stdout)
        finally:
            server.stdin.close()
    if ours == theirs:
        print("%-10s same message" % case)
        return True
    print("%-10s DIFFERENT\n  ours:   %s\n  theirs: %s" % (case, json.dumps(ours), json.dumps(theirs)))
    return False


def main(driver, sdk_dir):
    if not os.path.isdir(os.path.join(sdk_dir, "node_modules", "@anthropic-ai", "sdk")):
        print("the Messages SDK is not installed; skipped")
        return 77
    results = [check(driver, sdk_dir, case) for case in CASES]
    print("%d passed, %d failed" % (results.count(True), results.count(False)))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
