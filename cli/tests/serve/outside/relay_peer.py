"""The fake relay as a program, with another Device of the identity on its
command input (fake_relay_program --commands; the commands are described in
runner/tests/devices/pairing/outside/peer_commands.hpp)."""

import base64
import json
import subprocess
import sys


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Peer:
    def __init__(self, program):
        self.process = subprocess.Popen([program, "--commands"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            self.fail("the fake relay did not start")

    @staticmethod
    def fail(text):
        print("FAIL: " + text, file=sys.stderr)
        sys.exit(1)

    def answer(self, op, **members):
        """The answer to one command, whatever it is."""
        self.process.stdin.write(json.dumps({"op": op, **members}) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline() or "{}")

    def ask(self, op, **members):
        """The answer to one command; an error or a wait that ran out fails the check."""
        answer = self.answer(op, **members)
        if "error" in answer or answer.get("timeout"):
            self.fail("the peer's %s answered %r" % (op, answer))
        return answer

    def call(self, verb, body, timeout_ms=20000):
        """A request to the Runner and its Response: {"request_id", "body"} and "error" when it failed."""
        sent = self.ask("request", verb=verb, body=body)
        response = self.ask("await_response", id=sent["id"], timeout_ms=timeout_ms)["response"]
        del response["request_id"]
        return response

    def routes(self, prefix):
        return [r for r in self.ask("routes")["routes"] if r.startswith(prefix)]

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)
