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
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oauth_fixture import (browser_stub, check_token_kept_hidden, command_runner, fail,  # noqa: E402
                           run_sign_in_check, shown_page)


def sign_in(program, fixture, root, serve_port):
    home, run = command_runner(program, root, serve_port, browser_stub(root))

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


if __name__ == "__main__":
    run_sign_in_check(__doc__, sign_in)
