#!/usr/bin/env python3
"""A browser sign-in of an mcp.json server, tried as a new user would.

Starts the SDK's OAuth fixture (runner/tests/plugins/mcp/outside/oauth_http_server.cjs:
an MCP server behind the SDK's own authorization server, which approves at
once and redirects to the redirect URI) with node, then runs the built
program with no serve running:

- `zelto mcp add docs URL` saves the server, which needs a sign-in;
- `zelto mcp sign-in docs` with `BROWSER` naming a stub that runs `curl -sL`
  on its argument (xdg-open runs it where no desktop is found): the stub
  follows the authorization server's redirect to the loopback callback and
  gets the "Signed in to docs" page; stderr says "Opening the docs sign-in
  page in the browser. Finish signing in there…", stdout "✔ Signed in to
  docs.";
- `zelto mcp get docs` shows it ready with the fixture's tool, so the
  sign-in was kept: secrets.json keeps it for docs, and the access token
  the fixture issued is in no output of the program and in no file of the
  data folder in the clear.

    mcp_sign_in_as_new_user.py ZELTO_PROGRAM OAUTH_FIXTURE NODE_MODULES
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oauth_fixture import (Fixture, browser_stub, check_token_kept_hidden, desktopless, fail,  # noqa: E402
                           require_tools, shown_page)
from serve_process import no_serve_port, serve_environment  # noqa: E402


def sign_in(program, fixture, root, serve_port):
    home = os.path.join(root, "home")
    environment = {k: v for k, v in serve_environment(root, ZELTO_LOG="off").items()
                   if not k.startswith("ZELTO_") or k in ("ZELTO_LOG", "ZELTO_MODELS_FETCH", "ZELTO_MARKETPLACE_FETCH")}
    environment = desktopless({**environment, "BROWSER": browser_stub(root)})

    def run(*words):
        return subprocess.run([program, "--home", home, "--port", str(serve_port), *words], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120, env=environment)

    added = run("mcp", "add", "docs", fixture.url)
    if "needs a sign-in" not in added.stdout:
        fail("mcp add: %r %r" % (added.stdout, added.stderr))
    signed = run("mcp", "sign-in", "docs")
    if signed.returncode != 0:
        fail("mcp sign-in exited %d: %r %r" % (signed.returncode, signed.stdout, signed.stderr))
    if not signed.stderr.startswith("Opening the docs sign-in page in the browser. Finish signing in there…\n"):
        fail("mcp sign-in's stderr: %r" % signed.stderr)
    if signed.stdout != "✔ Signed in to docs.\n":
        fail("mcp sign-in's stdout: %r" % signed.stdout)
    if "<h2>Signed in to docs</h2>" not in shown_page(root):
        fail("the browser was shown %r" % shown_page(root))
    with open(os.path.join(home, "plugins", "secrets.json")) as secrets:
        if "docs" not in secrets.read():
            fail("secrets.json keeps nothing for docs")
    got = run("mcp", "get", "docs")
    if got.returncode != 0 or "State     ✔ 1 tool\n" not in got.stdout or "    whoami  " not in got.stdout:
        fail("mcp get: %d %r %r" % (got.returncode, got.stdout, got.stderr))
    for route in ("POST /register", "GET /authorize", "POST /token"):
        if not fixture.times(route):
            fail("the fixture never saw %s: %r" % (route, fixture.lines))
    output = "".join(run.stdout + run.stderr for run in (added, signed, got))
    check_token_kept_hidden(fixture, [home], output)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, fixture_script, node_modules = sys.argv[1:]
    require_tools(node_modules)
    fixture = Fixture(fixture_script, node_modules)
    try:
        # No serve answers there: the commands run in their own process.
        with tempfile.TemporaryDirectory() as root, no_serve_port() as serve_port:
            sign_in(program, fixture, root, serve_port)
    finally:
        fixture.close()
    print("ok")


if __name__ == "__main__":
    main()
