"""Outside checks of the plugin state: python3's json module reads the
installed.json and secrets.json our saver wrote, no secret value stands in
them in the clear, and, where node is installed, its WHATWG URL gives the
same origin as ours for every URL of a table."""

import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

SECRETS = ["ctx7-plain-secret-value", "plain-access-token"]

URLS = [
    "https://x.example:443/a",
    "https://x.example/a/b?q=1#f",
    "https://x.example:8443/mcp",
    "http://x.example:80/",
    "http://x.example:443/",
    "HTTPS://MCP.Example.COM/sse",
    "https://user:pw@x.example/",
    "http://127.0.0.1:3000/mcp",
    "http://[::1]:8080/mcp",
    "http://[0:0:0:0:0:0:0:1]/",
    "http://[FE80::A]/",
    "https://x.example:/a",
    "wss://x.example:443/",
    "foo://x.example/a",
]

NODE = """
const lines = require('fs').readFileSync(0, 'utf8').split('\\n').filter(Boolean);
for (const u of lines) console.log(u + '\\t' + new URL(u).origin);
"""


def main():
    driver = sys.argv[1]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        subprocess.run([driver, "save", str(folder)], check=True)
        plugins = folder / "home" / "plugins"
        installed_bytes = (plugins / "installed.json").read_text(encoding="utf-8")
        secrets_bytes = (plugins / "secrets.json").read_text(encoding="utf-8")
        installed = json.loads(installed_bytes)
        secrets = json.loads(secrets_bytes)
        check(list(installed) == ["plugins"], "installed.json has one member, plugins")
        check([p["manifest"]["id"] for p in installed["plugins"]] == ["context7"], "only the entry not from mcp.json")
        check(installed["plugins"][0]["variables"] == {"REGION": "eu-west"}, "plain values in installed.json")
        check(sorted(secrets) == ["context7", "emptied"], "secrets.json: one object per plugin")
        check(secrets["emptied"] == {}, "an emptied plugin stays an empty object")
        check(list(secrets["context7"]) == ["API_KEY", "oauth:mcp"], "keys in byte order")
        check(all(isinstance(v, str) for v in secrets["context7"].values()), "every value protected as a token")
        for secret in SECRETS:
            check(secret not in installed_bytes and secret not in secrets_bytes, "no plain " + secret)
        check(installed_bytes.startswith('{\n  "plugins"'), "two-space pretty text")

    node = shutil.which("node")
    if node:
        ours = subprocess.run([driver, "origins"], input="\n".join(URLS) + "\n", check=True,
                              capture_output=True, text=True).stdout
        theirs = subprocess.run([node, "-e", NODE], input="\n".join(URLS) + "\n", check=True,
                                capture_output=True, text=True).stdout
        for a, b in zip(ours.splitlines(), theirs.splitlines()):
            check(a == b, "origin: ours " + a + " vs node " + b)
        check(len(ours.splitlines()) == len(URLS), "one origin per URL")
    else:
        print("node not found: origins not compared")

    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
