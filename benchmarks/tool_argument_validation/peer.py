"""The peer of tool_argument_validation_bench: python3-jsonschema's
Draft7Validator, built for every call as ours is, on the same fixture.
Prints one JSON line per case with the mean time of one call in
microseconds."""
import json
import sys
import time
from pathlib import Path

from jsonschema import Draft7Validator

folder = Path(sys.argv[1])
schema = json.loads((folder / "schema.json").read_text())
for case in ("valid", "invalid"):
    arguments = json.loads((folder / f"{case}.json").read_text())
    calls = 0
    started = time.perf_counter()
    while time.perf_counter() - started < 2.0:
        errors = list(Draft7Validator(schema).iter_errors(arguments))
        calls += 1
    elapsed = time.perf_counter() - started
    print(json.dumps({"case": case, "us_per_call": elapsed / calls * 1e6, "errors": len(errors)}))
