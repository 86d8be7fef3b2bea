"""Our Job and Request signing texts and signatures against Python's json
module and python3-cryptography's Ed25519, on fixed and seeded random records.

    signing_oracle.py DRIVER   each record is sent to us as a peer might send
                               it (keys shuffled, white space, every non-ASCII
                               character escaped, a member we do not know);
                               the signing text we rebuild must equal, byte
                               for byte, json.dumps(record without signature,
                               separators=(",", ":"), ensure_ascii=False) with
                               the members in declaration order and a
                               Request's body dumped with sort_keys=True; the
                               signature we write must verify over those bytes
                               with the Device's public key, and the signed
                               text must be the signing text with `signature`
                               as its last member
"""

import base64
import json
import os
import random
import sys

try:
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
except ImportError:
    print("python3-cryptography is missing: install the Debian package python3-cryptography")
    sys.exit(1)

# The JSON core's outside checks hold the driver protocol and the random
# texts and floats whose layout Python and we agree on.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "base", "tests", "json", "outside"))
from oracle import Driver  # noqa: E402
from python_oracle import random_plain_float, random_string, random_value, report  # noqa: E402

U32 = 2**32 - 1

# Quotes, backslashes, every control character, "/", U+007F, non-ASCII text
# (two-, three- and four-byte UTF-8) and the line separators JavaScript
# cares about.
TRICKY_TEXTS = ['say "hi"', "back\\slash\\", "a/b//c", "".join(chr(c) for c in range(0x20)), "\x7f",
                "caf\u00e9 \u4e2d\u6587 \U0001F600", "\u2028\u2029", ""]


def base64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def compact(value, **options):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), **options).encode()


def text(rng):
    return rng.choice(TRICKY_TEXTS) if rng.random() < 0.4 else random_string(rng)


def sometimes(rng, record, key, make, chance=0.5):
    if rng.random() < chance:
        record[key] = make()


def random_job(rng, device_id, created_at):
    """A job with its members in declaration order."""
    job = {"id": "job-" + text(rng), "chat_id": text(rng), "bot_id": text(rng),
           "kind": rng.choice(["turn", "room_turn", "message", "routine", "command", text(rng)]),
           "trigger_message_id": text(rng)}
    sometimes(rng, job, "routine_id", lambda: text(rng))
    if rng.random() < 0.5:
        check = {"found": text(rng)}
        sometimes(rng, check, "error", lambda: text(rng))
        job["check"] = check
    job["requested_by"] = device_id
    sometimes(rng, job, "from_bot_id", lambda: text(rng))
    job["hops"] = rng.choice([0, 1, 8, U32, rng.randrange(0, U32 + 1)])
    job["round"] = rng.choice([0, 1, 4, U32])
    job["is_winding_down"] = rng.random() < 0.5
    if rng.random() < 0.5:
        job["setup"] = {"template": text(rng),
                        "plugins": [{"id": text(rng), "name": text(rng), "description": text(rng)}
                                    for _ in range(rng.randrange(0, 3))],
                        "routines": [text(rng) for _ in range(rng.randrange(0, 3))],
                        "memory": [text(rng) for _ in range(rng.randrange(0, 3))]}
    job["created_at"] = created_at
    return job


def random_request(rng, device_id, created_at):
    """A request with its members in declaration order, `body` as sent."""
    body = rng.choice([None, {"bot_id": text(rng), "n": 1, "f": 2.0},
                       random_value(rng, random_plain_float)])
    return {"id": "req-" + text(rng), "verb": rng.choice(["memory.read", "plugins.install", text(rng)]),
            "requested_by": device_id, "body": body, "created_at": created_at}


def expected_signing_text(name, record):
    if name == "request":
        record = dict(record, body=json.loads(json.dumps(record["body"], sort_keys=True)))
    return compact(record)


def shuffled(rng, value):
    """The same value with every object's keys in a random order."""
    if isinstance(value, dict):
        keys = list(value)
        rng.shuffle(keys)
        return {key: shuffled(rng, value[key]) for key in keys}
    if isinstance(value, list):
        return [shuffled(rng, item) for item in value]
    return value


def as_a_peer_sends_it(rng, record):
    sent = shuffled(rng, record)
    sent = dict(sent, signature=None) if rng.random() < 0.3 else sent
    if rng.random() < 0.5:
        sent = dict(sent, relay_hint={"seen": [1, 2.5, None]})
    # ensure_ascii escapes every non-ASCII character, astral ones as pairs.
    return json.dumps(sent, ensure_ascii=rng.random() < 0.7, indent=rng.choice([None, 1, 4])).encode()


def check_family(driver, rng, name, make, count):
    seed = bytes(rng.getrandbits(8) for _ in range(32))
    public_key = Ed25519PrivateKey.from_private_bytes(seed).public_key()
    device_id = base64url(public_key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))
    records = [make(rng, device_id, 1765432100.25 if i < 20 else random_plain_float(rng)) for i in range(count)]
    sent = [as_a_peer_sends_it(rng, record) for record in records]
    failures = []
    for record, text_sent, (accepted, signing_text, signed) in zip(
            records, sent, driver.run("%s:%s" % (name, seed.hex()), sent, 3)):
        if accepted != b"A":
            failures.append("%s %s: refused: %s" % (name, text_sent.decode(), signing_text.decode()))
            continue
        expected = expected_signing_text(name, record)
        if signing_text != expected:
            failures.append("%s signing text\n  ours %s\n  json %s" % (name, signing_text.decode(),
                                                                      expected.decode()))
            continue
        signature = json.loads(signed.decode()).get("signature", "")
        if len(signature) != 86 or signed != expected[:-1] + b',"signature":"' + signature.encode() + b'"}':
            failures.append("%s signed text %s" % (name, signed.decode()))
            continue
        try:
            public_key.verify(base64.urlsafe_b64decode(signature + "=="), expected)
        except InvalidSignature:
            failures.append("%s signature does not verify over %s" % (name, expected.decode()))
    return failures, count


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    driver = Driver(sys.argv[1])
    rng = random.Random(20261218)
    failures, checked = [], 0
    for name, make in [("job", random_job), ("request", random_request)]:
        family_failures, family_count = check_family(driver, rng, name, make, 600)
        failures += family_failures
        checked += family_count
    return report(failures, checked, "signed records")


if __name__ == "__main__":
    sys.exit(main())
