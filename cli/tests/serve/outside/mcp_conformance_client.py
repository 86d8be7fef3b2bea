#!/usr/bin/env python3
"""zelto's MCP client as the client command of the MCP conformance framework.

The framework starts a test server per scenario on 127.0.0.1 and appends its
URL to the command. This adapter uses the program as a user would, on a
fresh data folder, with no serve running at first:

- `zelto mcp add conformance URL` (or `mcp add-json` with the client id and
  secret of a scenario that pre-registers one), then `zelto mcp get
  conformance`;
- when the server needs a sign-in, `zelto mcp sign-in conformance` with a
  browser that approves at once (mcp_conformance/loopback_browser.py, which
  opens only loopback pages), then `mcp get` again;
- when the server lists a tool, `zelto serve` with a bot on a scripted
  Messages API whose first answer is a codemode script that calls that tool;
  when the call reads that the server needs more access, the adapter signs
  in once more (the sign-in then asks for every scope the server named) and
  has the bot call the tool again.

    mcp_conformance_client.py ZELTO_PROGRAM SERVER_URL
"""
import asyncio
import glob
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import (Client, started_messages, text_reply, tool_call_reply,  # noqa: E402
                                  tool_result_texts, websockets)
from oauth_fixture import desktopless  # noqa: E402
from serve_process import no_serve_port, serve_environment, start_serve, stop  # noqa: E402

NAME = "conformance"
BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mcp_conformance", "loopback_browser.py")


def say(text):
    print(text, flush=True)


def browser_command(root):
    """xdg-open runs BROWSER with the page; this one runs the loopback browser."""
    path = os.path.join(root, "browser")
    with open(path, "w") as script:
        script.write('#!/bin/sh\nexec "%s" "%s" "$1"\n' % (sys.executable, BROWSER))
    os.chmod(path, stat.S_IRWXU)
    return path


def sample_arguments(tool):
    """Arguments that fit the tool's input schema: 1 for numbers, "x" for strings."""
    arguments = {}
    schema = tool.get("inputSchema") or {}
    for name, prop in (schema.get("properties") or {}).items():
        kind = prop.get("type") if isinstance(prop, dict) else None
        arguments[name] = {"number": 1, "integer": 1, "boolean": True, "array": [], "object": {}}.get(kind, "x")
    return arguments


def saved_tools(home):
    """The plugin id and the tools of the catalog `mcp get` saved."""
    for path in glob.glob(os.path.join(home, "plugins", "*", "catalog.json")):
        with open(path) as catalog:
            servers = json.load(catalog).get("servers", {})
        tools = [tool for server in servers.values() for tool in server.get("tools", [])]
        return os.path.basename(os.path.dirname(path)), tools
    return None, []


async def call_tool_in_a_turn(port, messages_url, made):
    """One turn of the bot; the identity, provider and bot are made on the first (`made` keeps the chat)."""
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as ws:
        client = Client(ws)
        if "chat_id" not in made:
            identity = await client.call("identity.create", {"device_name": "Conformance"})
            await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": messages_url})
            created = await client.call("bots.create", {
                "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off",
                "runner_id": identity["device_id"]})
            made["chat_id"] = created["chat_id"]
        else:
            await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": messages_url})
        # Auto-review stays on: the scripted Messages API answers its review
        # of the call "allow".
        await client.call("chats.send", {"chat_id": made["chat_id"], "text": "Call the tool."})
        while client.finished_jobs < 1:
            await client.read(120)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, url = sys.argv[1:]
    if urllib.parse.urlsplit(url).hostname not in ("127.0.0.1", "localhost", "::1"):
        print("refusing a server off this machine: %r" % url, file=sys.stderr)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as root, no_serve_port() as held_port:
        home = os.path.join(root, "home")
        environment = desktopless({**serve_environment(root, ZELTO_LOG="off"), "BROWSER": browser_command(root)})
        serve_port = str(held_port)

        def run(*words):
            done = subprocess.run([program, "--home", home, "--port", serve_port, *words], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=60, env=environment)
            say("$ zelto %s\n%s%s" % (" ".join(words), done.stdout, done.stderr))
            return done

        def sign_in_if_needed(shown):
            if "needs a sign-in" in shown or "Sign in" in shown:
                run("mcp", "sign-in", NAME)
                return run("mcp", "get", NAME).stdout
            return shown

        # A scenario with a pre-registered client hands its id and secret in
        # MCP_CONFORMANCE_CONTEXT: they go in the server's JSON, as a user
        # writes them from the server's documentation.
        context = json.loads(os.environ.get("MCP_CONFORMANCE_CONTEXT") or "{}")
        if context.get("client_id"):
            oauth = {"clientId": context["client_id"]}
            if context.get("client_secret"):
                oauth["clientSecret"] = context["client_secret"]
            added = run("mcp", "add-json", NAME, json.dumps({"type": "http", "url": url, "oauth": oauth}))
        else:
            added = run("mcp", "add", NAME, url)
        shown = sign_in_if_needed(added.stdout + run("mcp", "get", NAME).stdout)
        plugin, tools = saved_tools(home)
        if not tools:
            return
        tool = tools[0]
        # Scripts name a plugin's tool "{plugin}__{tool}" with every other
        # character than an ASCII letter or digit as "_".
        script_name = re.sub(r"[^A-Za-z0-9]", "_", "%s__%s" % (plugin, tool["name"]))
        script = "return await tools.%s(%s)" % (script_name, json.dumps(sample_arguments(tool)))
        made = {}
        for attempt in range(2):
            replies = [tool_call_reply("toolu_1", "codemode", {"code": script}), text_reply("Done.")]
            messages = started_messages(replies)
            serve, port = start_serve(program, home, environment)
            try:
                asyncio.run(call_tool_in_a_turn(port, "http://127.0.0.1:%d" % messages.server_address[1], made))
            finally:
                stop(serve)
                messages.shutdown()
            results = "\n".join(text for body in messages.bodies for text in tool_result_texts(body))
            say("tool result: " + results)
            if attempt == 0 and ("needs more access" in results or "needs a sign-in" in results):
                run("mcp", "sign-in", NAME)
                continue
            break


if __name__ == "__main__":
    main()
