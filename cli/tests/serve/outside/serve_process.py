"""Starting and stopping `zelto serve` for the checks that drive it as a user would.

Every serve started here has the marketplace and catalog updates off, so no
check reaches the network, and colours off, so its log reads as plain text.
"""

import json
import os
import subprocess
import sys


def serve_environment(root, **extra):
    environment = {**os.environ, "NO_COLOR": "1", "HOME": root, "ZELTO_MODELS_FETCH": "0",
                   "ZELTO_MARKETPLACE_FETCH": "0"}
    environment.update(extra)
    return environment


def start_serve(program, home, environment, stderr=subprocess.PIPE):
    """Starts serve on a free port; gives the process and its port, or fails.
    Its log goes to `stderr` (a pipe that the caller reads only when serve
    ended early, unless given a file)."""
    serve = subprocess.Popen(
        [program, "serve", "--ready-stdout", "--port", "0", "--home", home],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, env=environment)
    try:
        port = json.loads(serve.stdout.readline().decode() or "{}").get("port")
    except ValueError:
        port = None
    if not port:
        stop(serve)
        print("FAIL: serve did not start: %s" % (serve.stderr.read().decode() if serve.stderr else ""), file=sys.stderr)
        sys.exit(1)
    return serve, port


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
