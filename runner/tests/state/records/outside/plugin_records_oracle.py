"""Our plugin record writers against Python's json module, on seeded random
records.

    plugin_records_oracle.py DRIVER   randomly built manifests, installed-
                                      plugin files and saved catalogs, sent
                                      with their members in shuffled order,
                                      are written back as json.dumps(record,
                                      indent=2, ensure_ascii=False) of the
                                      record built in declaration order with
                                      the members the write rules keep; their
                                      value forms equal json.dumps(...,
                                      sort_keys=True, separators=(",", ":"))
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
from python_oracle import random_plain_float, random_string, random_value, report  # noqa: E402

U64 = 2**64 - 1


def some(rng, make, most=3):
    return [make() for _ in range(rng.choice([0, 0, 1, most]))]


def by_name(pairs):
    """A map as our writer gives it: names in code point (UTF-8 byte) order."""
    return dict(sorted(dict(pairs).items(), key=lambda item: item[0]))


def random_texts_by_name(rng):
    return by_name((random_string(rng), random_string(rng)) for _ in range(rng.choice([0, 0, 1, 3])))


def maybe(rng, record, key, make, chance=0.5):
    if rng.random() < chance:
        record[key] = make()


def random_timeout(rng):
    return rng.choice([0, 30, 600, U64, rng.randrange(0, U64 + 1)])


OAUTH_TEXTS_BEFORE = ["token_variable", "client_id_variable", "client_secret_variable", "client_id",
                      "client_secret", "device_authorization_endpoint", "token_endpoint"]


def random_auth(rng):
    if rng.random() < 0.3:
        return {"type": "bearer", "variable": random_string(rng)}
    auth = {"type": "oauth", "scopes": some(rng, lambda: random_string(rng))}
    for key in OAUTH_TEXTS_BEFORE:
        maybe(rng, auth, key, lambda: random_string(rng), 0.3)
    if rng.random() < 0.5:
        auth["optional"] = True
    maybe(rng, auth, "client_name", lambda: random_string(rng), 0.3)
    maybe(rng, auth, "callback_port", lambda: rng.choice([0, 65535, rng.randrange(0, 65536)]), 0.3)
    maybe(rng, auth, "callback_url", lambda: random_string(rng), 0.3)
    maybe(rng, auth, "auth_server_metadata_url", lambda: random_string(rng), 0.3)
    return auth


def random_server(rng):
    if rng.random() < 0.5:
        server = {"type": "stdio", "command": random_string(rng), "args": some(rng, lambda: random_string(rng)),
                  "env": random_texts_by_name(rng)}
        maybe(rng, server, "cwd", lambda: rng.choice(["", random_string(rng)]))
    else:
        server = {"type": "http", "url": random_string(rng), "headers": random_texts_by_name(rng)}
        maybe(rng, server, "auth", lambda: random_auth(rng))
    maybe(rng, server, "timeout", lambda: random_timeout(rng))
    return server


def random_tool_hints(rng):
    hints = {}
    for key in ["readonly", "hide"]:
        patterns = some(rng, lambda: rng.choice(["*", "get_*", random_string(rng)]))
        if patterns:
            hints[key] = patterns
    rules = some(rng, lambda: {"pattern": random_string(rng), "hidden": rng.random() < 0.5})
    if rules:
        hints["exposure"] = rules
    return hints


def random_manifest(rng):
    manifest = {key: random_string(rng) for key in ["id", "name", "description", "version", "icon"]}
    maybe(rng, manifest, "homepage", lambda: rng.choice(["", random_string(rng)]))
    for key in ["author", "category"]:
        maybe(rng, manifest, key, lambda: random_string(rng) or "x")
    if rng.random() < 0.3:
        manifest["featured"] = True
    tags = some(rng, lambda: random_string(rng))
    if tags:
        manifest["tags"] = tags
    manifest["servers"] = by_name((random_string(rng), random_server(rng)) for _ in range(rng.choice([0, 1, 1, 3])))
    variables = some(rng, lambda: {"name": random_string(rng), "description": random_string(rng),
                                   "secret": rng.random() < 0.5, "required": rng.random() < 0.5})
    if variables:
        manifest["variables"] = variables
    skills = some(rng, lambda: {"name": random_string(rng), "description": random_string(rng),
                                "content": random_string(rng)})
    if skills:
        manifest["skills"] = skills
    hints = random_tool_hints(rng)
    if hints:
        manifest["tools"] = hints
    return manifest


def random_installed_file(rng):
    return {"plugins": some(rng, lambda: {"manifest": random_manifest(rng), "source": random_string(rng),
                                          "installed_at": random_plain_float(rng),
                                          "variables": random_texts_by_name(rng)})}


def sorted_deeply(value):
    """A JSON value as a value tree writes it: every object's keys in order."""
    return json.loads(json.dumps(value, sort_keys=True))


def random_tool(rng):
    tool = {"name": random_string(rng), "inputSchema": {"type": "object"}}
    for _ in range(rng.randrange(0, 4)):
        tool[rng.choice(["title", "description", "annotations", "_meta", random_string(rng)])] = \
            random_value(rng, random_plain_float)
    tool["name"] = random_string(rng)
    if rng.random() < 0.5:
        tool["inputSchema"] = {"type": "object", "properties": {random_string(rng): {"type": "string"}}}
    return sorted_deeply(tool)


def random_saved_server(rng):
    server = {}
    maybe(rng, server, "instructions", lambda: random_string(rng))
    server["tools"] = some(rng, lambda: random_tool(rng), 5)
    if rng.random() < 0.5:
        server["resources"] = True
    return server


def random_saved_catalog(rng):
    return {"servers": by_name((random_string(rng), random_saved_server(rng)) for _ in range(rng.choice([0, 1, 3])))}


def shuffled(rng, value):
    """The same value with every object's members in a random order."""
    if isinstance(value, dict):
        items = [(key, shuffled(rng, item)) for key, item in value.items()]
        rng.shuffle(items)
        return dict(items)
    if isinstance(value, list):
        return [shuffled(rng, item) for item in value]
    return value


FAMILIES = [
    ("manifest", 800, random_manifest),
    ("installed_file", 300, random_installed_file),
    ("saved_catalog", 400, random_saved_catalog),
]


def check_family(driver, rng, name, count, make):
    records = [make(rng) for _ in range(count)]
    texts = [json.dumps(shuffled(rng, record), ensure_ascii=False, indent=rng.choice([None, 2])).encode()
             for record in records]
    failures = []
    for record, text, (accepted, ours, value) in zip(records, texts, driver.run(name, texts, 3)):
        if accepted != b"A":
            failures.append("%s %s: refused: %s" % (name, text.decode(), ours.decode()))
            continue
        expected = json.dumps(record, ensure_ascii=False, indent=2).encode()
        if ours != expected:
            failures.append("%s %s:\n  ours   %s\n  python %s" % (name, text.decode(), ours.decode(),
                                                                  expected.decode()))
        expected_value = json.dumps(record, ensure_ascii=False, sort_keys=True, separators=(",", ":")).encode()
        if value != expected_value:
            failures.append("%s value of %s:\n  ours   %s\n  python %s" % (name, text.decode(), value.decode(),
                                                                           expected_value.decode()))
    return failures, count


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    driver = Driver(sys.argv[1])
    rng = random.Random(20261217)
    failures, checked = [], 0
    for name, count, make in FAMILIES:
        family_failures, family_count = check_family(driver, rng, name, count, make)
        failures += family_failures
        checked += family_count
    return report(failures, checked, "plugin records")


if __name__ == "__main__":
    sys.exit(main())
