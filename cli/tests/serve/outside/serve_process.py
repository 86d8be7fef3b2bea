"""Starting and stopping `zelto serve` for the checks that drive it as a user would.

Every serve started here has the marketplace and catalog updates off and
its https requests sent to a proxy that is not there, so no check reaches
the network, colours off, so its log reads as plain text, and the store's
worker check set to stop it, so a database call made on one of its
runtime workers fails the check that caused it.
"""

import contextlib
import json
import os
import socket
import subprocess
import sys


# A port on this machine where nothing listens: serve's https requests go
# there and fail at once (a plugin installed from the marketplace is
# connected in the background), while loopback addresses stay direct.
UNREACHABLE_PROXY = "http://127.0.0.1:9"
LOOPBACK_HOSTS = "127.0.0.1,localhost,::1"
# A store call on a runtime worker stops the process there, unless the
# variable asks for another check (any other value only logs each one).
STORE_WORKER_CHECK = {"ZELTO_STORE_WORKER_CHECK": os.environ.get("ZELTO_STORE_WORKER_CHECK") or "abort"}


@contextlib.contextmanager
def no_serve_port():
    """A loopback port where no serve answers, for the commands that must run
    in their own process. The port stays bound, not listening, until the
    block ends: a port closed at once may be handed to the serve another
    check starts on port 0, and the commands would then talk to that serve."""
    with socket.socket() as held:
        held.bind(("127.0.0.1", 0))
        yield held.getsockname()[1]


def serve_environment(root, **extra):
    environment = {**os.environ, "NO_COLOR": "1", "HOME": root, "ZELTO_MODELS_FETCH": "0",
                   "ZELTO_MARKETPLACE_FETCH": "0", "https_proxy": UNREACHABLE_PROXY,
                   "HTTPS_PROXY": UNREACHABLE_PROXY, "no_proxy": LOOPBACK_HOSTS, "NO_PROXY": LOOPBACK_HOSTS,
                   **STORE_WORKER_CHECK}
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


def status_kib(pid, field):
    """A field of a running process's /proc status ("VmRSS", "VmHWM") in KiB; 0 when absent."""
    with open("/proc/%d/status" % pid, encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0
