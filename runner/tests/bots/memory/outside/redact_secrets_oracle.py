#!/usr/bin/env python3
"""Checks redact_secrets against python3's re with the same patterns and the same armour-body rule,
over generated texts mixing ASCII, accented letters, U+00A0 and U+3000 with
pieces that start, end or border secrets.

  redact_secrets_oracle.py DRIVER
"""
import random
import re
import subprocess
import sys

KEY_BEGIN = re.compile(r"-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----")
KEY_END = re.compile(r"-----END [A-Z ]*PRIVATE KEY(?: BLOCK)?-----")
TOKEN_PATTERNS = [
    re.compile(r"\bsk-[A-Za-z0-9_-]{16,}"),
    re.compile(r"\bAKIA[0-9A-Z]{16}\b"),
    re.compile(r"\bgh[pousr]_[A-Za-z0-9]{20,}"),
    re.compile(r"\bgithub_pat_[A-Za-z0-9_]{22,}"),
    re.compile(r"\bxox[baprs]-[A-Za-z0-9-]{10,}"),
    re.compile(r"(?i)\bbearer\s+[A-Za-z0-9._~+/=-]{16,}"),
    re.compile(r"\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}"),
]
KEY_VALUE = re.compile(
    r"(?i)\b((?:[a-z0-9]+[_.-])*(?:api[_-]?key|secret(?:[_-]?access)?(?:[_-]?key)?|private[_-]?key|"
    r"access[_-]?token|auth[_-]?token|token|[a-z0-9]*pass(?:word|wd)|pwd)[\"']?\s*[:=]\s*)"
    r"(?:\"((?:[^\"\\\r\n]|\\.){6,})\"|'([^'\r\n]{6,})'|[\"']?((?=[^\s\"']{6})[^\s\"']*[^\s\"',;)}\]]))")
ARMOUR_BODY = re.compile(r"[A-Za-z0-9+/=]+")
ARMOUR_HEADER_NAME = re.compile(r"[A-Za-z-]+")


def is_armour_header(line):
    colon = line.find(": ")
    return colon > 0 and ARMOUR_HEADER_NAME.fullmatch(line[:colon]) is not None


def marker(hidden):
    return "«redacted %d chars»" % len(hidden)


def joined_armour_body_end(text, at):
    """The end of the base64 words joined onto the armour line ending at
    `at`: the first of 16 characters or more, through the first shorter
    one; None without such a first word."""
    end = None
    while True:
        while at < len(text) and text[at] in " \t":
            at += 1
        word = ARMOUR_BODY.match(text, at)
        stop = word.end() if word else at
        if stop == at or (stop < len(text) and text[stop] not in " \t\r\n"):
            return end
        if end is None and stop - at < 16:
            return end
        end = stop
        if stop - at < 16:
            return end
        at = stop


def armour_body_end(text, at):
    """The end of the base64 lines (with header and blank lines between)
    after an armour line ending at `at`, or of the words joined onto it;
    None without one."""
    if at < len(text) and text[at] in " \t":
        return joined_armour_body_end(text, at)
    end = None
    if at < len(text) and text[at] == "\r":
        at += 1
    if at >= len(text) or text[at] != "\n":
        return None
    while at < len(text) and text[at] == "\n":
        start = at + 1
        stop = text.find("\n", start)
        if stop < 0:
            stop = len(text)
        line = text[start:stop]
        if line.endswith("\r"):
            line = line[:-1]
        if line and ARMOUR_BODY.fullmatch(line):
            end = start + len(line)
        elif line and not is_armour_header(line):
            break
        at = stop
    return end


def redact_key_blocks(text):
    # Closed blocks: from an armour line to the first end line after it.
    text = re.sub(KEY_BEGIN.pattern + r"[\s\S]*?" + KEY_END.pattern, lambda m: marker(m.group(0)), text)
    # Every armour line left has no end line after it: its body goes.
    out, at = [], 0
    for begin in KEY_BEGIN.finditer(text):
        if begin.start() < at:
            continue
        end = armour_body_end(text, begin.end())
        if end is None:
            continue
        out.append(text[at:begin.start()])
        out.append(marker(text[begin.start():end]))
        at = end
    out.append(text[at:])
    return "".join(out)


def redact(text):
    text = redact_key_blocks(text)
    for pattern in TOKEN_PATTERNS:
        text = pattern.sub(lambda m: marker(m.group(0)), text)

    def value(m):
        group = next(g for g in (2, 3, 4) if m.group(g) is not None)
        if m.group(group).startswith("«redacted"):
            return m.group(0)
        whole = m.group(0)
        begin, end = m.start(group) - m.start(0), m.end(group) - m.start(0)
        return whole[:begin] + marker(m.group(group)) + whole[end:]

    return KEY_VALUE.sub(value, text)


PIECES = [
    "sk-", "AKIA", "ghp_", "gho_", "xoxb-", "xoxp-", "Bearer ", "bearer\u00a0", "BEARER\u3000", "eyJ", "token=",
    "eyJhbGciOiJIUzI1NiJ9.", "eyJzdWIiOiIxMjM0NTY3ODkwIn0.", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
    "Password: \"", "api-key='", "apikey =", "secret_key:", "access_token=", "auth-token:", "passwd=", "pwd:",
    "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----",
    "-----END EC PRIVATE KEY-----", "-----BEGIN PGP PRIVATE KEY BLOCK-----", "-----END PGP PRIVATE KEY BLOCK-----",
    "Proc-Type: 4,ENCRYPTED", "PGPASSWORD=", "b3BlbnNzaC1rZXktdjEAAAAA", "github_pat_", "DB_PASSWORD=", "\"api_key\": ", "AWS_SECRET_ACCESS_KEY=",
    "my.token: ", "\r", "}", ")", "]", "\\", "«redacted", " chars»", "ABCDEFGHIJKLMNOP", "QRSTUVWXYZ234567",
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
