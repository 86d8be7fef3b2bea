"""Our chat record writers against Python's json module, on seeded random
records.

    chat_records_oracle.py DRIVER   randomly built chats read back and are
                                    written again byte for byte; their value
                                    forms equal json.dumps(json.loads(text),
                                    sort_keys=True, separators=(",", ":"),
                                    ensure_ascii=False); inline cache files
                                    equal json.dumps(..., indent=2,
                                    ensure_ascii=False)
"""

import base64
import json
import os
import random
import sys

# The JSON core's outside checks hold the driver protocol and the random
# texts and floats whose layout Python and we agree on.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "base", "tests", "json", "outside"))
from oracle import Driver  # noqa: E402
from python_oracle import random_plain_float, random_string, report  # noqa: E402

U64 = 2**64 - 1
U32 = 2**32 - 1


def random_count(rng, largest):
    return rng.choice([0, 1, largest, rng.randrange(0, 1000), rng.randrange(0, largest + 1)])


def random_usage(rng):
    return {
        "context_tokens": random_count(rng, U64),
        "context_window": random_count(rng, U64),
        "input_tokens": random_count(rng, U64),
        "output_tokens": random_count(rng, U64),
        "cache_read_tokens": random_count(rng, U64),
        "cost_usd": abs(random_plain_float(rng)) if rng.random() < 0.8 else 0.0,
        "turns": random_count(rng, U64),
        "model": random_string(rng),
        "updated_at": random_plain_float(rng),
    }


def random_compaction(rng):
    return {
        "bot_id": random_string(rng),
        "summary": random_string(rng),
        "after_message_id": random_string(rng),
        "tokens_before": random_count(rng, U64),
        "created_at": random_plain_float(rng),
    }


def random_chat(rng):
    """A chat in the declaration order, with the members our writer leaves
    out left out."""
    chat = {
        "id": random_string(rng),
        "kind": rng.choice(["dm", "group", random_string(rng)]),
        "title": random_string(rng) if rng.random() < 0.5 else None,
        "bot_ids": [random_string(rng) for _ in range(rng.randrange(0, 7))],
    }
    if rng.random() < 0.5:
        chat["owner_bot_id"] = random_string(rng)
    chat["is_pinned"] = rng.random() < 0.5
    chat["created_at"] = random_plain_float(rng)
    chat["unread_count"] = random_count(rng, U32)
    if rng.random() < 0.6:
        chat["usage"] = random_usage(rng)
    if rng.random() < 0.5:
        chat["compactions"] = [random_compaction(rng) for _ in range(rng.randrange(1, 4))]
    return chat


def compact(value, **options):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), **options).encode()


def check_chats(driver, rng):
    chats = [random_chat(rng) for _ in range(2000)]
    texts = [compact(chat) for chat in chats]
    failures = []
    for text, (accepted, ours, value) in zip(texts, driver.run("chat", texts, 3)):
        if accepted != b"A":
            failures.append("%s: refused: %s" % (text.decode(), ours.decode()))
            continue
        if ours != text:
            failures.append("text %s: ours %s" % (text.decode(), ours.decode()))
        expected = compact(json.loads(text), sort_keys=True)
        if value != expected:
            failures.append("value of %s: ours %s, json %s" % (text.decode(), value.decode(), expected.decode()))
    return failures, len(texts)


def check_inline_cache(driver, rng):
    images = []
    for _ in range(500):
        image = {
            "data": base64.b64encode(rng.randbytes(rng.randrange(0, 40))).decode(),
            "mime_type": rng.choice(["image/png", "image/jpeg", random_string(rng)]),
            "note": random_string(rng) if rng.random() < 0.5 else None,
        }
        images.append(image)
    texts = [compact(image) for image in images]
    failures = []
    for image, (accepted, ours) in zip(images, driver.run("inline", texts, 2)):
        expected = json.dumps({"Ok": image}, indent=2, ensure_ascii=False).encode()
        if accepted != b"A" or ours != expected:
            failures.append("inline %r: ours %r, json %r" % (image, ours, expected))
    reasons = ["it could not be made small enough"] + [random_string(rng) for _ in range(500)]
    for reason, (ours,) in zip(reasons, driver.run("reason", [r.encode() for r in reasons], 1)):
        expected = json.dumps({"Err": reason}, indent=2, ensure_ascii=False).encode()
        if ours != expected:
            failures.append("reason %r: ours %r, json %r" % (reason, ours, expected))
    return failures, len(images) + len(reasons)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    driver = Driver(sys.argv[1])
    rng = random.Random(20261215)
    chat_failures, chats = check_chats(driver, rng)
    inline_failures, inlines = check_inline_cache(driver, rng)
    return report(chat_failures + inline_failures, chats + inlines, "chats and inline cache files")


if __name__ == "__main__":
    sys.exit(main())
