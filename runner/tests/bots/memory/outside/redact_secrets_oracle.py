#!/usr/bin/env python3
"""Checks redact_secrets against python3's re with the same eight patterns,
over generated texts mixing ASCII, accented letters, U+00A0 and U+3000 with
pieces that start, end or border secrets.

  redact_secrets_oracle.py DRIVER
"""
import random
import re
import subprocess
import sys

TOKEN_PATTERNS = [
    re.compile(r"-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----"),
    re.compile(r"\bsk-[A-Za-z0-9_-]{16,}"),
    re.compile(r"\bAKIA[0-9A-Z]{16}\b"),
    re.compile(r"\bgh[pousr]_[A-Za-z0-9]{20,}"),
    re.compile(r"\bxox[baprs]-[A-Za-z0-9-]{10,}"),
    re.compile(r"(?i)\bbearer\s+[A-Za-z0-9._~+/=-]{16,}"),
    re.compile(r"\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}"),
]
KEY_VALUE = re.compile(
    r"(?i)\b((?:api[_-]?key|secret(?:[_-]?key)?|access[_-]?token|auth[_-]?token|token|password|passwd|pwd)"
    r"\s*[:=]\s*[\"']?)([^\s\"',;]{6,})")


def marker(hidden):
    return "«redacted %d chars»" % len(hidden)


def redact(text):
    for pattern in TOKEN_PATTERNS:
        text = pattern.sub(lambda m: marker(m.group(0)), text)

    def value(m):
        if m.group(2).startswith("«redacted"):
            return m.group(0)
        return m.group(1) + marker(m.group(2))

    return KEY_VALUE.sub(value, text)


PIECES = [
    "sk-", "AKIA", "ghp_", "gho_", "xoxb-", "xoxp-", "Bearer ", "bearer\u00a0", "BEARER\u3000", "eyJ", "token=",
    "eyJhbGciOiJIUzI1NiJ9.", "eyJzdWIiOiIxMjM0NTY3ODkwIn0.", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
    "Password: \"", "api-key='", "apikey =", "secret_key:", "access_token=", "auth-token:", "passwd=", "pwd:",
    "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----",
    "-----END EC PRIVATE KEY-----", "«redacted", " chars»", "ABCDEFGHIJKLMNOP", "QRSTUVWXYZ234567",
    "abcdefghij", "klmnopqrst", "0123456789", "é", "ü", "Ä", "ñ", "\u00a0", "\u3000", " ", "\t", "\n", "\"", "'",
    ",", ";", ".", "=", ":", "_", "-", "/", "+", "~", "x", "Z", "7",
]


def generated(rng):
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(0, 60)))


def main():
    driver = sys.argv[1]
    rng = random.Random(20250301)
    texts = [generated(rng) for _ in range(20000)]
    data = b"".join(t.encode("utf-8") + b"\0" for t in texts)
    run = subprocess.run([driver], input=data, stdout=subprocess.PIPE, check=True)
    answers = run.stdout.split(b"\0")[:-1]
    if len(answers) != len(texts):
        print("driver answered %d of %d texts" % (len(answers), len(texts)))
        return 1
    failures = 0
    for text, answer in zip(texts, answers):
        expected = redact(text)
        got = answer.decode("utf-8")
        if got != expected:
            failures += 1
            if failures <= 5:
                print("text:     %r\nexpected: %r\ngot:      %r\n" % (text, expected, got))
    print("%d of %d texts differ" % (failures, len(texts)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
