#!/usr/bin/env python3
"""A browser stand-in that writes exact bytes: for each request given (a
JSON list of texts), one connection to 127.0.0.1:PORT that sends it, reads
the answer to its end and prints it on one line as JSON.

Usage: raw_browser.py PORT REQUESTS.json
"""

import json
import socket
import sys

port = int(sys.argv[1])
for request in json.load(open(sys.argv[2])):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(request.encode("latin-1"))
        answer = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            answer += chunk
    print(json.dumps(answer.decode("latin-1")), flush=True)
