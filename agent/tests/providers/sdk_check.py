#!/usr/bin/env python3
"""A provider SDK's stream accumulator against ours: for each recorded stream
the driver serves the body to our provider and prints the summary of the
message our events assemble to and the fake server's URL; the SDK, run by
node on a script beside the check, then reads the same body and prints its
own summary. The two must be equal as JSON values. Fails when the SDK is not
in the dependency cache tools/setup.sh fills.

    sdk_check.py DRIVER SDK_DIR SDK_PACKAGE NODE_SCRIPT CASE...

The driver and the script both get the case as their last argument.
"""

import json
import os
import subprocess
import sys


def check(driver, sdk_dir, script, case):
    with subprocess.Popen([driver, case], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as server:
        ours = json.loads(server.stdout.readline())
        url = server.stdout.readline().strip()
        try:
            theirs = json.loads(subprocess.run(["node", script, sdk_dir, url, case],
                                               stdout=subprocess.PIPE, check=True, text=True, timeout=60).stdout)
        finally:
            server.stdin.close()
    if ours == theirs:
        print("%-32s same message" % case)
        return True
    print("%-32s DIFFERENT\n  ours:   %s\n  theirs: %s" % (case, json.dumps(ours), json.dumps(theirs)))
    return False


def main(driver, sdk_dir, package, script, cases):
    if not os.path.isdir(os.path.join(sdk_dir, "node_modules", package)):
        print("the SDK %s is not in %s: run tools/setup.sh" % (package, sdk_dir))
        return 1
    results = [check(driver, sdk_dir, script, case) for case in cases]
    print("%d passed, %d failed" % (results.count(True), results.count(False)))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]))
