#!/usr/bin/env python3
"""python3's json module as the oracle of the built-in marketplace index and
of the marketplace cache file.

Counts the built-in index's telling facts with python's own reader, and
builds the cache file that holds that index (top level in file order, the
document's keys sorted at every level, two-space indent, no final line feed)
to compare with what the driver writes.

    builtin_index_oracle.py INDEX_JSON CACHE_TEXT_DRIVER
"""
import json
import subprocess
import sys


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def check_facts(index):
    plugins = index["plugins"]
    if index["version"] != 1 or index["updated"] != "2026-10-02T10:13:03Z" or len(plugins) != 45:
        fail("version, updated or plugin count")
    if [bot["id"] for bot in index["bots"]] != ["morning-briefing", "researcher", "pr-reviewer", "lookout",
                                                "issue-triager", "error-watch", "competitor-watcher",
                                                "prototyper", "docs-keeper"]:
        fail("bot template ids")
    featured = [p["id"] for p in plugins if p.get("featured")]
    if featured != ["github", "linear", "notion", "playwright", "atlassian", "zapier", "stripe", "exa"]:
        fail("featured: %r" % featured)
    servers = {p["id"]: list(p["servers"].values()) for p in plugins}
    if any(len(s) != 1 for s in servers.values()):
        fail("a plugin without exactly one server")
    stdio = [pid for pid, s in servers.items() if s[0]["type"] == "stdio"]
    playwright = next(p for p in plugins if p["id"] == "playwright")
    if stdio != ["playwright", "amap"] or list(playwright["servers"]) != ["browser"]:
        fail("stdio servers: %r" % stdio)
    oauth = [pid for pid, s in servers.items() if s[0].get("auth", {}).get("type") == "oauth"]
    tokens = [pid for pid, s in servers.items() if "token_variable" in s[0].get("auth", {}) and pid != "github"]
    if len(oauth) != 37:
        fail("%d oauth servers" % len(oauth))
    if tokens != ["zapier", "airtable", "dida365", "fireflies", "resend", "cloudflare", "supabase", "neon",
                  "posthog", "stripe"]:
        fail("token variables: %r" % tokens)
    hints = [p for p in plugins if "tools" in p]
    if len(hints) != 34 or any(set(p["tools"]) != {"readonly"} for p in hints):
        fail("read-only hints on %d plugins" % len(hints))
    if sum(1 for p in plugins if p.get("variables")) != 17:
        fail("plugins with variables")
    if {p["category"] for p in plugins} - {"code", "productivity", "research", "communication", "design", "data",
                                           "sales", "finance", "support"}:
        fail("a category outside the nine words")
    if [p["id"] for p in plugins if p.get("skills")] != ["playwright"]:
        fail("skills")
    if servers["deepwiki"][0].get("auth") or servers["deepwiki"][0].get("headers"):
        fail("deepwiki needs no authentication")


def indented(text, spaces):
    return text.replace("\n", "\n" + " " * spaces)


def main():
    index_path, driver = sys.argv[1], sys.argv[2]
    with open(index_path, encoding="utf-8") as file:
        text = file.read()
    index = json.loads(text)
    check_facts(index)
    document = json.dumps(index, indent=2, sort_keys=True, ensure_ascii=False)
    expected = '{\n  "etag": %s,\n  "checked_at": 1700000000,\n  "index": %s\n}' % (
        json.dumps('"v1"'), indented(document, 2))
    written = subprocess.run([driver, '"v1"', "1700000000"], input=text.encode(), capture_output=True, check=True)
    if written.stdout.decode() != expected:
        for number, (ours, theirs) in enumerate(zip(written.stdout.decode().split("\n"), expected.split("\n"))):
            if ours != theirs:
                fail("cache line %d: %r, python %r" % (number + 1, ours, theirs))
        fail("cache lengths differ")
    print("builtin_index_oracle: ok")


if __name__ == "__main__":
    main()
