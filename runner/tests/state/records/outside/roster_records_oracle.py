"""Our roster record writers against Python's json module, on seeded random
records.

    roster_records_oracle.py DRIVER   randomly built records of every roster
                                      family read back and are written again
                                      byte for byte (a machine blob's turns in
                                      job id order, as Python's stable sort
                                      puts them); their value forms equal
                                      json.dumps(json.loads(text),
                                      sort_keys=True, separators=(",", ":"),
                                      ensure_ascii=False); settings files equal
                                      json.dumps(..., indent=2); json.loads
                                      accepts every text we write
"""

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
I64 = 2**63


def random_count(rng, largest):
    return rng.choice([0, 1, largest, rng.randrange(0, 1000), rng.randrange(0, largest + 1)])


def sometimes(rng, record, key, make, chance=0.5):
    if rng.random() < chance:
        record[key] = make()


def random_attachment(rng):
    attachment = {"id": random_string(rng), "name": random_string(rng), "mime": random_string(rng),
                  "size": random_count(rng, U64)}
    sometimes(rng, attachment, "width", lambda: random_count(rng, U32))
    sometimes(rng, attachment, "height", lambda: random_count(rng, U32))
    return attachment


def random_bot(rng):
    bot = {key: random_string(rng) for key in ["id", "name", "description", "symbol_name", "accent"]}
    sometimes(rng, bot, "avatar", lambda: random_attachment(rng))
    bot["runner_id"] = random_string(rng)
    bot["provider"] = rng.choice(["deepseek", "anthropic", random_string(rng)])
    sometimes(rng, bot, "model", lambda: random_string(rng))
    sometimes(rng, bot, "thinking", lambda: rng.choice(["high", " HIGH ", random_string(rng)]))
    bot["instructions"] = random_string(rng) if rng.random() < 0.3 else ""
    sometimes(rng, bot, "workdir", lambda: random_string(rng))
    bot["created_at"] = random_plain_float(rng)
    return bot


def random_routine(rng):
    routine = {key: random_string(rng) for key in ["id", "bot_id", "name", "prompt", "schedule"]}
    routine["is_enabled"] = rng.random() < 0.5
    routine["enabled_at"] = random_plain_float(rng)
    sometimes(rng, routine, "last_run_at", lambda: random_plain_float(rng))
    sometimes(rng, routine, "last_outcome", lambda: rng.choice(["sent", "pass", "error", random_string(rng)]))
    sometimes(rng, routine, "paused_reason", lambda: "away")
    sometimes(rng, routine, "check", lambda: random_string(rng))
    routine["created_at"] = random_plain_float(rng)
    return routine


def random_rule(rng):
    rule = {"id": random_string(rng), "text": random_string(rng),
            "behavior": rng.choice(["allow", "ask", random_string(rng)])}
    sometimes(rng, rule, "tool", lambda: rng.choice(["", random_string(rng) + "/" + random_string(rng)]))
    return rule


def random_auto_review(rng):
    return {"is_enabled": rng.random() < 0.5, "rules": [random_rule(rng) for _ in range(rng.randrange(0, 4))]}


def random_plugin_status(rng):
    status = {key: random_string(rng) for key in ["id", "name", "description", "version", "icon"]}
    status["state"] = rng.choice(["ready", "needs_setup", "needs_auth", random_string(rng)])
    status["detail"] = random_string(rng)
    sometimes(rng, status, "source", lambda: "mcp.json", 0.3)
    return status


def random_device(rng):
    device = {key: random_string(rng) for key in ["id", "name", "model", "os", "os_version", "box_pubkey"]}
    plugins = [random_plugin_status(rng) for _ in range(rng.choice([0, 0, 1, 3]))]
    if plugins:
        device["plugins"] = plugins
    device["updated_at"] = rng.choice([0, -5, I64 - 1, -I64, rng.randrange(-I64, I64)])
    return device


def random_activity(rng):
    if rng.random() < 0.4:
        return {"kind": "thinking"}
    return {"kind": "retry", "attempt": random_count(rng, U32), "max_attempts": random_count(rng, U32),
            "delay_ms": random_count(rng, U64), "error": random_string(rng)}


def random_live_turn(rng, job_ids=None):
    turn = {"job_id": rng.choice(job_ids) if job_ids else random_string(rng),
            "chat_id": random_string(rng), "bot_id": random_string(rng)}
    sometimes(rng, turn, "routine_id", lambda: random_string(rng))
    sometimes(rng, turn, "activity", lambda: random_activity(rng))
    return turn


def random_chat_meta(rng):
    meta = {"id": random_string(rng), "kind": rng.choice(["dm", "group", random_string(rng)]),
            "title": random_string(rng) if rng.random() < 0.5 else None,
            "bot_ids": [random_string(rng) for _ in range(rng.randrange(0, 4))]}
    sometimes(rng, meta, "owner_bot_id", lambda: random_string(rng))
    meta["is_pinned"] = rng.random() < 0.5
    meta["created_at"] = random_plain_float(rng)
    return meta


def random_roster_blob(rng):
    return {"bots": [random_bot(rng) for _ in range(rng.randrange(0, 3))],
            "chats": [random_chat_meta(rng) for _ in range(rng.randrange(0, 3))],
            "routines": [random_routine(rng) for _ in range(rng.randrange(0, 3))],
            "auto_review": random_auto_review(rng),
            "updated_at": rng.choice([0.0, random_plain_float(rng)])}


def compact(value, **options):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), **options).encode()


def written_machine_blob(blob):
    """The blob as our writer must give it: turns in job id order (code point
    order, which is UTF-8 byte order; sorted() is stable), none when empty."""
    written = {"device": blob["device"]}
    if blob.get("turns"):
        written["turns"] = sorted(blob["turns"], key=lambda turn: turn["job_id"])
    return written


def random_machine_blob(rng):
    job_ids = [random_string(rng) for _ in range(rng.randrange(1, 4))] + ["a", "B", "b"]
    blob = {"device": random_device(rng)}
    turns = [random_live_turn(rng, job_ids) for _ in range(rng.choice([0, 1, 2, 5]))]
    if turns or rng.random() < 0.5:
        blob["turns"] = turns
    return blob


# Per record: how many, a maker, whether it has a value form, and the text
# our writer must give for a made record (its own compact text unless said).
FAMILIES = [
    ("bot", 800, random_bot, True, None),
    ("routine", 800, random_routine, True, None),
    ("auto_review", 500, random_auto_review, True, None),
    ("plugin_status", 500, random_plugin_status, True, None),
    ("device", 500, random_device, False, None),
    ("live_turn", 500, random_live_turn, False, None),
    ("machine_blob", 500, random_machine_blob, False, lambda blob: compact(written_machine_blob(blob))),
    ("roster_blob", 300, random_roster_blob, False, None),
    ("settings", 200, lambda rng: {"relay_url": random_string(rng) if rng.random() < 0.7 else None}, False,
     lambda settings: json.dumps(settings, ensure_ascii=False, indent=2).encode()),
]


def check_family(driver, rng, name, count, make, has_value, expected_text):
    records = [make(rng) for _ in range(count)]
    texts = [compact(record) for record in records]
    failures = []
    for record, text, (accepted, ours, value) in zip(records, texts, driver.run(name, texts, 3)):
        if accepted != b"A":
            failures.append("%s %s: refused: %s" % (name, text.decode(), ours.decode()))
            continue
        expected = expected_text(record) if expected_text else text
        if ours != expected:
            failures.append("%s %s: ours %s" % (name, expected.decode(), ours.decode()))
        json.loads(ours.decode())
        if has_value:
            sorted_text = compact(json.loads(text), sort_keys=True)
            if value != sorted_text:
                failures.append("%s value of %s: ours %s, json %s" %
                                (name, text.decode(), value.decode(), sorted_text.decode()))
            json.loads(value.decode())
    return failures, count


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    driver = Driver(sys.argv[1])
    rng = random.Random(20261216)
    failures, checked = [], 0
    for name, count, make, has_value, expected_text in FAMILIES:
        family_failures, family_count = check_family(driver, rng, name, count, make, has_value, expected_text)
        failures += family_failures
        checked += family_count
    return report(failures, checked, "roster records")


if __name__ == "__main__":
    sys.exit(main())
