"""The value form of chat messages against Python's json module.

    value_form_oracle.py DRIVER

For randomly built messages of every body kind (floats of ordinary size),
the value form printed compact must equal what json.dumps makes of the text
form with sorted keys: the same members, the same escaping, keys in code
point order (which is UTF-8 byte order)."""

import json
import subprocess
import sys

SEED = 7310
COUNT = 3000


def frames(data):
    pos = 0
    while pos < len(data):
        line_end = data.index(b"\n", pos)
        size = int(data[pos:line_end])
        yield data[line_end + 1 : line_end + 1 + size]
        pos = line_end + 1 + size


def main(driver):
    output = subprocess.run([driver, str(SEED), str(COUNT)], stdout=subprocess.PIPE, check=True).stdout
    parts = list(frames(output))
    assert len(parts) == 2 * COUNT, "driver wrote %d frames for %d messages" % (len(parts), COUNT)
    failures = 0
    kinds = set()
    for text, value in zip(parts[0::2], parts[1::2]):
        parsed = json.loads(text.decode("utf-8"))
        kinds.add(parsed["body"]["kind"])
        expected = json.dumps(parsed, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
        if value != expected:
            failures += 1
            if failures <= 5:
                print("text form:  %r\nvalue form: %r\npython:     %r\n" % (text, value, expected))
    assert kinds == {"text", "tool", "handoff", "notice", "permission"}, kinds
    if failures:
        print("%d of %d messages differ" % (failures, COUNT))
        return 1
    print("%d messages: value forms agree with python's json" % COUNT)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
