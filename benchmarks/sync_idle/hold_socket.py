"""Holds one connection to the fake relay's sync socket, answering its pings
(the websockets library does that), for the given seconds.

    python3 hold_socket.py WS_URL TOKEN SECONDS
"""
import asyncio
import sys

import websockets


async def hold(url, token, seconds):
    async with websockets.connect(url, extra_headers={"authorization": "Bearer " + token}, ping_interval=None):
        await asyncio.sleep(seconds)


if __name__ == "__main__":
    asyncio.run(hold(sys.argv[1], sys.argv[2], float(sys.argv[3])))
