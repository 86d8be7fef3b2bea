"""A second sync socket server for the TLS checks: python3-websockets over
python3's ssl module, on 127.0.0.1, port 0. It prints its port, accepts
every upgrade, holds the connection open, and exits when its input closes.

    python3 tls_sync_server.py CERT_PEM KEY_PEM
"""
import asyncio
import os
import ssl
import sys
import threading

import websockets


async def hold(connection, _path=None):
    await connection.wait_closed()


async def main(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    async with websockets.serve(hold, "127.0.0.1", 0, ssl=context) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


def exit_when_input_closes():
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    threading.Thread(target=exit_when_input_closes, daemon=True).start()
    asyncio.run(main(sys.argv[1], sys.argv[2]))
