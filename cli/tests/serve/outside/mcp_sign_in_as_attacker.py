#!/usr/bin/env python3
"""A browser sign-in of an mcp.json server through a running serve while
others reach for its loopback callback first, as they could on a shared
computer.

Starts the SDK's OAuth fixture (runner/tests/plugins/mcp/outside/oauth_http_server.cjs)
with node and `zelto serve` with `BROWSER` naming a stub, then runs
`zelto mcp add docs URL` and `zelto mcp sign-in docs` against that serve,
which opens the listener and the browser. Before the stub lets curl follow
the authorization URL as the user's own browser would, it sends to the
callback the URL names:

- the bytes a browser sends for a web page's
  `<img src="http://127.0.0.1:PORT/callback?error=access_denied">`: the
  answer is the 404 page and the sign-in keeps waiting;
- as another user (`setpriv --reuid=nobody`, when the check runs as root
  and setpriv is there; said and left out otherwise), the code of that
  user's own choosing with the sign-in's `state`, which the authorization
  URL on the browser's command line shows to every user: the connection is
  closed without an answer and serve logs the refusal with uid 65534.

The sign-in then ends as the user's browser makes it: "✔ Signed in to
docs.", one token request at the fixture, and the fixture's token kept.

    mcp_sign_in_as_attacker.py ZELTO_PROGRAM OAUTH_FIXTURE NODE_MODULES
"""
import json
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oauth_fixture import (check_token_kept_hidden, command_runner, desktopless, fail,  # noqa: E402
                           run_sign_in_check, shown_page)
from serve_process import serve_environment, start_serve, stop  # noqa: E402

# Run as the browser: argv[1] the authorization URL; writes what each
# attempt got to attempts.json beside itself, then becomes curl.
HOSTILE_BROWSER = r'''#!/usr/bin/python3
import json, os, shutil, socket, subprocess, sys, urllib.parse

FOREIGN = r"""
import socket, sys
port, target = int(sys.argv[1]), sys.argv[2]
with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (target, port)).encode())
    got = b""
    try:
        while True:
            part = s.recv(4096)
            if not part:
                break
            got += part
    except ConnectionResetError:
        pass
print(repr(got))
"""

def answer(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(request)
        got = b""
        while True:
            part = s.recv(4096)
            if not part:
                return got.decode("latin-1")
            got += part

url = sys.argv[1]
query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
callback = urllib.parse.urlsplit(query["redirect_uri"][0])
port, path, state = callback.port, callback.path, query["state"][0]
attempts = {}
image = ("GET %s?error=access_denied HTTP/1.1\r\n"
         "Host: 127.0.0.1:%d\r\n"
         "Connection: keep-alive\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36\r\n"
         "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8\r\n"
         "Sec-Fetch-Site: cross-site\r\n"
         "Sec-Fetch-Mode: no-cors\r\n"
         "Sec-Fetch-Dest: image\r\n"
         "Referer: http://evil.example/\r\n"
         "Accept-Encoding: gzip, deflate, br, zstd\r\n"
         "Accept-Language: en-US,en;q=0.9\r\n\r\n") % (path, port)
attempts["web page"] = answer(port, image.encode())
if os.getuid() == 0 and shutil.which("setpriv"):
    target = "%s?code=%s&state=%s" % (path, "code-of-another-account", urllib.parse.quote(state))
    run = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable, "-c",
                          FOREIGN, str(port), target], capture_output=True, text=True, cwd="/", timeout=60)
    attempts["other user"] = run.stdout.strip() if run.returncode == 0 else "failed: " + run.stderr
else:
    attempts["other user"] = None
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "attempts.json"), "w") as out:
    json.dump(attempts, out)
os.execvp("curl", ["curl", "-sL", "-o", os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.html"), url])
'''


def hostile_browser(folder):
    path = os.path.join(folder, "browser")
    with open(path, "w") as script:
        script.write(HOSTILE_BROWSER)
    os.chmod(path, stat.S_IRWXU)
    return path


def sign_in(program, fixture, root, _unused_port):
    browser = hostile_browser(root)
    home = os.path.join(root, "home")
    os.makedirs(home)
    log_path = os.path.join(root, "serve.log")
    with open(log_path, "w") as log:
        serve, serve_port = start_serve(program, home, desktopless({**serve_environment(root), "BROWSER": browser}),
                                        stderr=log)
    try:
        signed_in(fixture, root, command_runner(program, root, serve_port, browser), log_path)
    finally:
        stop(serve)


def signed_in(fixture, root, runner, log_path):
    home, run = runner
    added = run("mcp", "add", "docs", fixture.url)
    if "needs a sign-in" not in added.stdout:
        fail("mcp add: %r %r" % (added.stdout, added.stderr))
    signed = run("mcp", "sign-in", "docs")
    # The browser writes it just before it visits the authorization URL: a
    # sign-in that ended without it was ended by one of the attempts.
    if not os.path.exists(os.path.join(root, "attempts.json")):
        fail("mcp sign-in ended before the user's browser came back, after another's request: %d %r %r" %
             (signed.returncode, signed.stdout, signed.stderr))
    with open(os.path.join(root, "attempts.json")) as file:
        attempts = json.load(file)
    page = attempts["web page"]
    if not page.startswith("HTTP/1.1 404 Not Found\r\n"):
        fail("a web page's image request to the callback got %r" % page)
    other = attempts["other user"]
    if other is None:
        print("note: the other-user attempt needs root and setpriv; it was left out")
    else:
        if other != "b''":
            fail("another user's callback request got %r" % other)
        with open(log_path) as log:
            if "refused a sign-in callback from another user uid=65534" not in log.read():
                fail("serve did not log the other user's refused callback")
    if signed.returncode != 0 or signed.stdout != "✔ Signed in to docs.\n":
        fail("mcp sign-in after the attempts: %d %r %r" % (signed.returncode, signed.stdout, signed.stderr))
    if "<h2>Signed in to docs</h2>" not in shown_page(root):
        fail("the browser was shown %r" % shown_page(root))
    if len(fixture.times("POST /token")) != 1:
        fail("the fixture saw %d token requests, not the one of the user's own code" % len(fixture.times("POST /token")))
    got = run("mcp", "get", "docs")
    if got.returncode != 0 or "State     ✔ 1 tool\n" not in got.stdout:
        fail("mcp get: %d %r %r" % (got.returncode, got.stdout, got.stderr))
    check_token_kept_hidden(fixture, [home], "".join(r.stdout + r.stderr for r in (added, signed, got)))


if __name__ == "__main__":
    run_sign_in_check(__doc__, sign_in)
