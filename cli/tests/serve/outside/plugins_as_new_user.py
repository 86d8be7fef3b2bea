#!/usr/bin/env python3
"""Plugins tried as a new user would, over /ws of a real `zelto serve`.

Starts a python3 Messages-API server on 127.0.0.1 that answers from a
script, then `zelto serve --ready-stdout --port 0` on a fresh data folder
with marketplace updates off (the built-in index). Over /ws it creates the
identity and then, on this Device's own Runner:

- installs DeepWiki from the marketplace (ready) and reads its detail;
- installs Context7 and sets its secret API key: secrets.json holds the key
  only protected, installed.json not at all, and both read with json.loads;
- finds both in this Device's `plugins` of `bootstrap`;
- uninstalls Context7, which leaves no plugins/context7;
- runs a bot turn whose scripted model calls search_plugins, and checks the
  tool result the next request carries;
- restarts serve over a hand-broken installed.json: it opens with no
  plugin, and the next install writes a valid file.

    plugins_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import json
import os
import sys
import tempfile
import threading

from bot_turn_as_new_user import Client, ScriptedMessages, fail, text_reply, tool_call_reply, tool_result_texts
from serve_process import serve_environment, start_serve, stop

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

SECRET = "ctx7-secret-value-4711"


def read_json(path):
    with open(path, "rb") as file:
        data = file.read()
    try:
        return data, json.loads(data)
    except ValueError as error:
        fail("%s is not JSON: %s" % (path, error))


async def manage_plugins(port, home, server_url):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        identity = await client.call("identity.create", {"device_name": "Ann"})
        here = identity["device_id"]

        installed = await client.call("plugins.install", {"runner_id": here, "plugin_id": "deepwiki"})
        if installed["status"]["state"] != "ready":
            fail("deepwiki installed as %r" % installed)
        detail = await client.call("plugins.detail", {"runner_id": here, "plugin_id": "deepwiki"})
        if detail["source"] != "marketplace" or detail["manifest"]["id"] != "deepwiki":
            fail("the detail of deepwiki reads %r" % detail)

        await client.call("plugins.install", {"runner_id": here, "plugin_id": "context7"})
        answer = await client.call("plugins.set_variables", {
            "runner_id": here, "plugin_id": "context7", "variables": {"CONTEXT7_API_KEY": "  " + SECRET + " "}})
        if answer["status"]["state"] != "ready":
            fail("context7 after its key: %r" % answer)
        plugins = os.path.join(home, "plugins")
        secrets_bytes, secrets = read_json(os.path.join(plugins, "secrets.json"))
        installed_bytes, installed_file = read_json(os.path.join(plugins, "installed.json"))
        if SECRET.encode() in secrets_bytes or SECRET.encode() in installed_bytes:
            fail("a plugin file holds the secret in plain text")
        if "CONTEXT7_API_KEY" not in secrets.get("context7", {}):
            fail("secrets.json has no protected key for context7: %r" % secrets)
        if [entry["manifest"]["id"] for entry in installed_file["plugins"]] != ["deepwiki", "context7"]:
            fail("installed.json lists %r" % installed_file)
        if os.stat(os.path.join(plugins, "secrets.json")).st_mode & 0o077:
            fail("secrets.json is readable by others")
        detail = await client.call("plugins.detail", {"runner_id": here, "plugin_id": "context7"})
        if SECRET in json.dumps(detail):
            fail("the detail shows the secret")

        bootstrap = await client.call("bootstrap", {})
        devices = [device for device in bootstrap.get("devices", []) if device.get("id") == here]
        if not devices or [plugin["id"] for plugin in devices[0].get("plugins", [])] != ["deepwiki", "context7"]:
            fail("bootstrap shows this Device as %r" % devices)

        if await client.call("plugins.uninstall", {"runner_id": here, "plugin_id": "context7"}) is not None:
            fail("uninstall answered something")
        if os.path.exists(os.path.join(plugins, "context7")):
            fail("plugins/context7 is still there")

        await client.call("providers.connect_anthropic", {"api_key": "sk-test", "base_url": server_url})
        created = await client.call("bots.create", {
            "name": "Ada", "provider": "anthropic", "model": "claude-opus-9", "thinking": "off", "runner_id": here})
        await client.call("chats.send", {"chat_id": created["chat_id"], "text": "Is there a wiki plugin?"})
        await client.wait_for_finished_jobs(1)
        return here


async def install_again(port):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        here = (await client.call("hello", {}))["device_id"]
        await client.call("plugins.install", {"runner_id": here, "plugin_id": "deepwiki"})


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program = sys.argv[1]
    server = ScriptedMessages([
        tool_call_reply("toolu_1", "search_plugins", {"query": "wiki"}),
        text_reply("DeepWiki is installed already."),
    ])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        environment = serve_environment(root, XDG_CONFIG_HOME=os.path.join(root, ".config"))
        serve, port = start_serve(program, home, environment)
        try:
            asyncio.run(manage_plugins(port, home, server_url))
        finally:
            stop(serve)

        installed_path = os.path.join(home, "plugins", "installed.json")
        with open(installed_path, "w") as file:
            file.write('{"plugins": [ broken')
        serve, port = start_serve(program, home, environment)
        try:
            asyncio.run(install_again(port))
        finally:
            stop(serve)
            server.shutdown()
        _, installed_file = read_json(installed_path)
        if [entry["manifest"]["id"] for entry in installed_file["plugins"]] != ["deepwiki"]:
            fail("after the broken file installed.json lists %r" % installed_file)
        if not any(name.startswith("installed.json.bad-") for name in os.listdir(os.path.join(home, "plugins"))):
            fail("the broken installed.json was not set aside")

    if len(server.bodies) != 2:
        fail("the model server got %d requests, not 2" % len(server.bodies))
    found = "\n".join(tool_result_texts(server.bodies[1]))
    if '"id": "deepwiki"' not in found or '"installed_here": true' not in found or "install_plugin installs" not in found:
        fail("search_plugins answered %r" % found)
    print("ok")


if __name__ == "__main__":
    main()
