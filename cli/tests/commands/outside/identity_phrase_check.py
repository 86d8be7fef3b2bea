#!/usr/bin/env python3
"""The backup phrase that `zelto identity new` prints, turned into the
identity's Ed25519 key here with hmac/hashlib (HKDF-SHA256) and
python3-cryptography, must be the key and id that `zelto identity show`
prints.

    identity_phrase_check.py ZELTO_PROGRAM
"""
import base64
import hashlib
import hmac
import os
import re
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def hkdf_sha256(salt, secret, info, length=32):
    prk = hmac.new(salt, secret, hashlib.sha256).digest()
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def secret_of(phrase):
    symbols = phrase.replace(" ", "").upper()
    if len(symbols) != 52:
        fail("the phrase %r has %d symbols, not 52" % (phrase, len(symbols)))
    decoded = base64.b32decode(symbols + "====")
    if len(decoded) != 32:
        fail("the phrase decodes to %d bytes" % len(decoded))
    return decoded


def run(program, home, *words):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELTO_")}
    env["HOME"] = home
    done = subprocess.run([program, *words], env=env, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        fail("%s answered %d: %s" % (" ".join(words), done.returncode, done.stderr))
    return done.stdout


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        created = run(program, home, "identity", "new")
        found = re.search(r"^  ((?:[a-z2-7]{4} ){12}[a-z2-7]{4})$", created, re.M)
        if not found:
            fail("no backup phrase in %r" % created)
        secret = secret_of(found.group(1))
        seed = hkdf_sha256(b"zelto-v2", secret, b"identity/sign")
        public = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(
            serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        key_text = base64.urlsafe_b64encode(public).rstrip(b"=").decode()
        identity_id = hashlib.sha256(key_text.encode()).hexdigest()[:16]

        shown = run(program, home, "identity", "show")
        lines = dict(line.split(":", 1) for line in shown.splitlines() if ":" in line)
        if lines.get("identity key", "").strip() != key_text:
            fail("identity show printed key %r, the phrase gives %r" % (lines.get("identity key"), key_text))
        if lines.get("identity id", "").strip() != identity_id:
            fail("identity show printed id %r, the phrase gives %r" % (lines.get("identity id"), identity_id))
    print("ok: the phrase gives the key and id that identity show prints")


if __name__ == "__main__":
    main()
