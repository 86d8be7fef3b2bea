"""The SDK's OAuth fixture (runner/tests/plugins/mcp/outside/oauth_http_server.cjs)
run with node, and curl as the browser, for the checks of browser sign-ins.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

from serve_process import no_serve_port, serve_environment


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def require_tools(node_modules):
    """Exits with 77 (skipped) when node, curl, xdg-open or the SDK is missing."""
    for tool in ("node", "curl", "xdg-open"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed (tools/setup.sh)" % tool)
            sys.exit(77)
    if not os.path.isdir(os.path.join(node_modules, "@modelcontextprotocol/sdk")):
        print("SKIP: the MCP SDK is not in %s (tools/setup.sh)" % node_modules)
        sys.exit(77)


def desktopless(environment):
    """`environment` as where no desktop runs, so xdg-open runs BROWSER."""
    return {**environment, "DISPLAY": "", "WAYLAND_DISPLAY": "", "XDG_CURRENT_DESKTOP": ""}


def browser_stub(folder):
    """curl as the browser: follows redirects and keeps the last page in
    {folder}/page.html. While the file {folder}/broken is there it fails
    instead, while {folder}/idle is there it opens nothing (a user who never
    signs in)."""
    path = os.path.join(folder, "browser")
    with open(path, "w") as script:
        script.write('#!/bin/sh\n[ -e "%s" ] && exit 3\n[ -e "%s" ] && exit 0\nexec curl -sL -o "%s" "$1"\n'
                     % (os.path.join(folder, "broken"), os.path.join(folder, "idle"),
                        os.path.join(folder, "page.html")))
    os.chmod(path, stat.S_IRWXU)
    return path


def shown_page(folder, missing=None):
    """The last page the stub got; `missing` when it got none (a failure when
    that is None)."""
    path = os.path.join(folder, "page.html")
    if missing is not None and not os.path.exists(path):
        return missing
    with open(path) as page:
        return page.read()


class Fixture:
    """The fixture on a free port; keeps each line it logs ("METHOD /path",
    "token {access token}") with the time it came."""

    def __init__(self, script, node_modules):
        self.process = subprocess.Popen(["node", script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env={**os.environ, "NODE_PATH": node_modules})
        self.port = int(self.process.stdout.readline() or 0)
        if not self.port:
            fail("the OAuth fixture did not start: %s" % self.process.stderr.read().decode())
        self.url = "http://127.0.0.1:%d/mcp" % self.port
        self.lines = []
        threading.Thread(target=self.log, daemon=True).start()

    def log(self):
        for line in self.process.stderr:
            self.lines.append((time.time(), line.decode().strip()))

    def times(self, line):
        return [at for at, seen in self.lines if seen == line]

    def access_tokens(self):
        return [seen[len("token "):] for _, seen in self.lines if seen.startswith("token ")]

    def close(self):
        self.process.terminate()
        self.process.wait(10)


def command_runner(program, root, serve_port, browser):
    """The data folder {root}/home and a function that runs the program with
    the given words on it, where no serve answers on `serve_port`: logging
    off, no ZELTO_ setting but the fetch switches, `browser` as the browser
    of a computer without a desktop."""
    home = os.path.join(root, "home")
    environment = {k: v for k, v in serve_environment(root, ZELTO_LOG="off").items()
                   if not k.startswith("ZELTO_")
                   or k in ("ZELTO_LOG", "ZELTO_MODELS_FETCH", "ZELTO_MARKETPLACE_FETCH", "ZELTO_STORE_WORKER_CHECK")}
    environment = desktopless({**environment, "BROWSER": browser})

    def run(*words):
        return subprocess.run([program, "--home", home, "--port", str(serve_port), *words], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120, env=environment)
    return home, run


def run_sign_in_check(usage, sign_in):
    """The main of a sign-in check run as `SCRIPT ZELTO_PROGRAM OAUTH_FIXTURE
    NODE_MODULES`: `sign_in(program, fixture, root, serve_port)` with the
    fixture running, in a fresh folder, where no serve answers (the commands
    run in their own process); "ok" when it returns."""
    if len(sys.argv) != 4:
        print(usage, file=sys.stderr)
        sys.exit(2)
    program, fixture_script, node_modules = sys.argv[1:]
    require_tools(node_modules)
    fixture = Fixture(fixture_script, node_modules)
    try:
        with tempfile.TemporaryDirectory() as root, no_serve_port() as serve_port:
            sign_in(program, fixture, root, serve_port)
    finally:
        fixture.close()
    print("ok")


def check_token_kept_hidden(fixture, homes, output="", count=1):
    """`count` access tokens issued, none in a data folder nor in `output` in
    the clear."""
    tokens = fixture.access_tokens()
    if len(tokens) != count:
        fail("the fixture issued %d access tokens, not %d" % (len(tokens), count))
    for token in tokens:
        if token in output:
            fail("an access token reached the program's output")
    for home in homes:
        for folder, _, files in os.walk(home):
            for name in files:
                with open(os.path.join(folder, name), "rb") as file:
                    data = file.read()
                if any(token.encode() in data for token in tokens):
                    fail("%s keeps an access token in the clear" % os.path.join(folder, name))
