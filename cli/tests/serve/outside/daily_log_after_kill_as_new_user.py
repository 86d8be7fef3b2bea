#!/usr/bin/env python3
"""The bot's daily log after serve is killed the moment a turn ends.

A scripted Messages API on 127.0.0.1 answers each turn with a numbered text;
`zelto serve --ready-stdout --port 0` runs on a fresh data folder. Over /ws
the check makes an identity, connects Anthropic to that server, makes a bot
and sends it three messages, each after the last turn's job.finished. The
moment the third job.finished arrives serve is killed (SIGKILL), then the
check reads the bot's daily log:

- it holds one line for each of the three turns, in their order, each ending
  in a line feed, and nothing else;
- serve starts again on the same folder, and a fourth turn adds its line
  after the other three.

    daily_log_after_kill_as_new_user.py ZELTO_PROGRAM
"""
import asyncio
import glob
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bot_turn_as_new_user import (Client, create_bot, fail, program_argument, started_messages,  # noqa: E402
                                  text_reply, websockets)
from serve_process import serve_environment, start_serve, stop  # noqa: E402

TURNS_BEFORE_THE_KILL = 3


async def turns_then_kill(port, server_url, serve):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        chat_id = await create_bot(client, server_url)
        for turn in range(1, TURNS_BEFORE_THE_KILL + 1):
            await client.call("chats.send", {"chat_id": chat_id, "text": "Go on."})
            await client.wait_for_finished_jobs(turn)
        # Nothing of serve's may run between the turn's end and this.
        serve.send_signal(signal.SIGKILL)
        serve.wait()
        return chat_id


async def one_more_turn(port, chat_id):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, max_size=None) as socket:
        client = Client(socket)
        await client.call("chats.send", {"chat_id": chat_id, "text": "Go on."})
        await client.wait_for_finished_jobs(1)


def check_log(home, count):
    logs = glob.glob(os.path.join(home, "workspaces", "*", "memory", "log", "*.md"))
    if len(logs) != 1:
        fail("expected one daily log, found %r" % logs)
    with open(logs[0], "rb") as log:
        text = log.read().decode()
    lines = text.splitlines()
    if not text.endswith("\n") or len(lines) != count:
        fail("expected %d whole lines in the daily log, found %r" % (count, text))
    for number, line in enumerate(lines, start=1):
        if not line.startswith("- ") or ("reply number %d" % number) not in line:
            fail("line %d of the daily log is %r" % (number, line))


def main():
    program = program_argument(__doc__)
    server = started_messages([text_reply("reply number %d" % n) for n in range(1, TURNS_BEFORE_THE_KILL + 2)])
    server_url = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        with tempfile.TemporaryDirectory() as root:
            home = os.path.join(root, "home")
            environment = serve_environment(root)
            serve, port = start_serve(program, home, environment, stderr=subprocess.DEVNULL)
            try:
                chat_id = asyncio.run(turns_then_kill(port, server_url, serve))
            finally:
                stop(serve)
            check_log(home, TURNS_BEFORE_THE_KILL)

            serve, port = start_serve(program, home, environment, stderr=subprocess.DEVNULL)
            try:
                asyncio.run(one_more_turn(port, chat_id))
            finally:
                stop(serve)
            check_log(home, TURNS_BEFORE_THE_KILL + 1)
    finally:
        server.shutdown()
    print("ok: the daily log holds every turn's line after a kill -9 at job.finished")


if __name__ == "__main__":
    main()
