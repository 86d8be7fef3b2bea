#!/usr/bin/env python3
"""A hostile model's codemode scripts tried against a real serve, through a scripted Messages API.

Two turns of one bot, each on a serve of its own so that each peak is its
own:

- a call storm: one script that awaits a failing tool call in a loop for
  its whole five seconds; serve's memory may grow by at most 32 MiB while
  it runs (the bound is 64 MiB) and must be given back after;
- ten scripts in one reply, each holding 180 MB: together they may not take
  serve past one script's 256 MiB bound plus a small margin, and at least
  one of them still completes.

    script_bounds_as_hostile_model.py ZELTO_PROGRAM
"""
import asyncio
import json
import os
import sys
import tempfile
import time

from bot_turn_as_new_user import (Client, create_bot, fail, program_argument, sse, started_messages, text_reply,
                                  tool_result_texts)
from serve_process import serve_environment, start_serve, status_kib, stop

try:
    import websockets
except ImportError:
    print("python3-websockets is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

MIB = 1 << 20
SCRIPT_BOUND = 256 * MIB
PEAK_MARGIN = 64 * MIB
# A storm's own state is its 256 call records and a few messages in flight,
# a few MiB; half the 64 MiB bound leaves room for a loaded machine and still
# catches a storm that builds something for every call.
STORM_GROWTH = 32 * MIB
# What serve may keep once the storm has ended: the allocator's own caches.
STORM_KEPT = 32 * MIB
PARALLEL_SCRIPTS = 10

STORM = """// @options: {"timeout_ms": 5000}
const a = {x: 1};
for (;;) await tools.no_such_tool(a).catch(() => 0);
"""

# Holds 180 MB and then keeps it while the other scripts of the reply make
# theirs: the wait spins, since a script has no timer.
HOLDER = """
const held = [];
for (let i = 0; i < 45; i++) held.push(new Uint8Array(4000000).fill(7));
const until = Date.now() + 1500;
while (Date.now() < until) {}
return held.length;
"""


def script_calls_reply(scripts):
    """One reply that calls codemode once for each script, all at once."""
    events = [sse("message_start", {"type": "message_start", "message": {"usage": {"input_tokens": 20}}})]
    for index, script in enumerate(scripts):
        events += [
            sse("content_block_start", {"type": "content_block_start", "index": index, "content_block": {
                "type": "tool_use", "id": "toolu_%d" % index, "name": "codemode", "input": {}}}),
            sse("content_block_delta", {"type": "content_block_delta", "index": index, "delta": {
                "type": "input_json_delta", "partial_json": json.dumps({"code": script})}}),
            sse("content_block_stop", {"type": "content_block_stop", "index": index}),
        ]
    events += [
        sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": "tool_use"},
                              "usage": {"output_tokens": 9}}),
        sse("message_stop", {"type": "message_stop"}),
    ]
    return "".join(events)


async def one_turn(port, server_url, while_running=None):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        chat_id = await create_bot(client, server_url)
        await client.call("chats.send", {"chat_id": chat_id, "text": "Run the scripts."})
        if while_running:
            await while_running()
        await client.wait_for_finished_jobs(1)


def run_turn(program, root, replies, watch=None):
    """One turn on a fresh serve; gives the model's second request and what `watch(pid)` gave."""
    server = started_messages(replies)
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    serve, port = start_serve(program, os.path.join(root, "home"), serve_environment(root))
    try:
        watched = {}

        async def while_running():
            if watch:
                watched.update(await watch(serve.pid))

        asyncio.run(one_turn(port, server_url, while_running))
        watched["peak"] = status_kib(serve.pid, "VmHWM") * 1024
        watched["after"] = status_kib(serve.pid, "VmRSS") * 1024
    finally:
        stop(serve)
        server.shutdown()
    if len(server.bodies) < 2:
        fail("the model got %d requests, not 2" % len(server.bodies))
    return server.bodies[1], watched


async def watch_storm(pid):
    """Serve's memory as the storm starts, at its height, and once it has ended."""
    before = status_kib(pid, "VmRSS") * 1024
    highest = before
    deadline = time.monotonic() + 5.5
    while time.monotonic() < deadline:
        highest = max(highest, status_kib(pid, "VmRSS") * 1024)
        await asyncio.sleep(0.05)
    return {"before": before, "highest": highest}


def check_storm(program, root):
    body, memory = run_turn(program, root, [script_calls_reply([STORM]), text_reply("It stormed.")], watch_storm)
    texts = "\n".join(tool_result_texts(body))
    if "Script failed" not in texts or "timed out" not in texts.lower():
        fail("the storm did not end at its time limit: %s" % texts[:2000])
    grown = memory["highest"] - memory["before"]
    if grown > STORM_GROWTH:
        fail("the call storm grew serve by %.1f MiB" % (grown / MIB))
    kept = memory["after"] - memory["before"]
    if kept > STORM_KEPT:
        fail("serve kept %.1f MiB after the call storm" % (kept / MIB))


def check_parallel_scripts(program, root):
    body, memory = run_turn(program, root, [script_calls_reply([HOLDER] * PARALLEL_SCRIPTS),
                                            text_reply("They ran.")])
    texts = tool_result_texts(body)
    if len(texts) < PARALLEL_SCRIPTS:
        fail("the model got %d script results, not %d" % (len(texts), PARALLEL_SCRIPTS))
    if not any("Script completed" in text and "45" in text for text in texts):
        fail("no script held its 180 MB to the end: %s" % "\n".join(texts)[:3000])
    if memory["peak"] > SCRIPT_BOUND + PEAK_MARGIN:
        fail("ten scripts peaked serve at %.1f MiB" % (memory["peak"] / MIB))


def main():
    program = program_argument(__doc__)
    with tempfile.TemporaryDirectory() as root:
        check_storm(program, root)
    with tempfile.TemporaryDirectory() as root:
        check_parallel_scripts(program, root)
    print("ok")


if __name__ == "__main__":
    main()
