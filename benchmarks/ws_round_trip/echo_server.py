#!/usr/bin/python3
"""A python websockets echo server on 127.0.0.1 (port 0): the second peer of
the `hello` benchmarks. Prints {"event":"ready","port":N} once it listens."""
import asyncio
import json
import sys

import websockets


async def echo(socket, path=None):
    async for message in socket:
        await socket.send(message)


async def main():
    async with websockets.serve(echo, "127.0.0.1", 0, compression=None) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        sys.stdout.write(json.dumps({"event": "ready", "port": port}, separators=(",", ":")) + "\n")
        sys.stdout.flush()
        await asyncio.Future()


asyncio.run(main())
