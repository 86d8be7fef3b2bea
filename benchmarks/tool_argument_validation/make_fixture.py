"""Writes the fixture of the tool-argument benchmark into the folder given:
schema.json, an MCP-style parameter schema of about 30 KB (nested objects,
anyOf, $ref, enums, patterns), and valid.json and invalid.json, arguments
for it. The output is the same on every run."""
import json
import random
import sys
from pathlib import Path

rng = random.Random(20240611)
WORDS = ("issue project label milestone review comment branch commit status "
         "owner team member repository release artifact workflow runner job step "
         "deadline priority estimate summary detail reference link target source").split()


def sentence(words):
    return " ".join(rng.choice(WORDS) for _ in range(words)).capitalize() + "."


def enum_values(count):
    return sorted({f"{rng.choice(WORDS)}_{rng.choice(WORDS)}" for _ in range(count)})


def leaf(kind):
    if kind == "string":
        return {"type": "string", "description": sentence(14), "maxLength": 200}
    if kind == "pattern":
        return {"type": "string", "description": sentence(10), "pattern": "^[a-z][a-z0-9_-]{2,39}$"}
    if kind == "integer":
        return {"type": "integer", "description": sentence(10), "minimum": 0, "maximum": 100000}
    if kind == "number":
        return {"type": "number", "description": sentence(10), "exclusiveMinimum": 0}
    if kind == "boolean":
        return {"type": "boolean", "description": sentence(8), "default": False}
    if kind == "enum":
        return {"type": "string", "description": sentence(8), "enum": enum_values(8)}
    raise ValueError(kind)


KINDS = ["string", "pattern", "integer", "number", "boolean", "enum"]


def record(name, size):
    properties = {f"{name}_{i}": leaf(KINDS[i % len(KINDS)]) for i in range(size)}
    return {
        "type": "object",
        "description": sentence(16),
        "properties": properties,
        "required": sorted(properties)[: size // 2],
        "additionalProperties": False,
    }


definitions = {f"Record{i}": record(f"r{i}", 8) for i in range(10)}
properties = {}
for i in range(10):
    properties[f"field_{i}"] = leaf(KINDS[i % len(KINDS)])
for i in range(10):
    properties[f"optional_{i}"] = {"anyOf": [{"$ref": f"#/definitions/Record{i}"}, {"type": "null"}],
                                   "description": sentence(12)}
for i in range(5):
    properties[f"list_{i}"] = {"type": "array", "description": sentence(12), "maxItems": 50,
                               "items": {"$ref": f"#/definitions/Record{(i * 3) % 10}"}}
properties["options"] = {
    "type": "object", "description": sentence(12),
    "properties": {"nested": record("n", 10), "mode": leaf("enum"), "tags": {
        "type": "array", "items": {"type": "string", "enum": enum_values(12)}, "uniqueItems": True}},
    "additionalProperties": False,
}
schema = {
    "$schema": "http://json-schema.org/draft-07/schema#",
    "type": "object",
    "description": sentence(30),
    "properties": properties,
    "required": ["field_0", "field_1", "field_2", "options"],
    "additionalProperties": False,
    "definitions": definitions,
}


def value_for(prop):
    if "$ref" in prop:
        return instance(definitions[prop["$ref"].rsplit("/", 1)[1]])
    if "anyOf" in prop:
        return value_for(prop["anyOf"][0])
    kind = prop.get("type")
    if "enum" in prop:
        return prop["enum"][0]
    if kind == "string":
        return "abc_" + rng.choice(WORDS) if "pattern" in prop else sentence(6)
    if kind == "integer":
        return rng.randrange(0, 1000)
    if kind == "number":
        return rng.randrange(1, 1000) / 8
    if kind == "boolean":
        return True
    if kind == "array":
        if prop["items"].get("enum"):
            return prop["items"]["enum"][:3]
        return [value_for(prop["items"]) for _ in range(3)]
    if kind == "object":
        return instance(prop)
    raise ValueError(prop)


def instance(obj_schema):
    return {name: value_for(prop) for name, prop in obj_schema["properties"].items()}


valid = instance(schema)
invalid = json.loads(json.dumps(valid))
invalid["field_2"] = "not a number"                 # wrong type
del invalid["field_0"]                               # missing required
invalid["surprise"] = 1                              # additional property
invalid["options"]["mode"] = "nothing_known"         # not in the enum
invalid["list_1"][1]["r3_2"] = -5                    # below the minimum
invalid["optional_4"] = {"r4_0": 3}                  # matches no anyOf branch

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
(out / "schema.json").write_text(json.dumps(schema, indent=1))
(out / "valid.json").write_text(json.dumps(valid))
(out / "invalid.json").write_text(json.dumps(invalid))
