"""Our parser and writers against Python's json module, on seeded random cases.

    python_oracle.py DRIVER writer   compact and pretty texts equal json.dumps
                                     (sort_keys, ensure_ascii=False) for values
                                     whose floats have decimal exponents in
                                     [-4, 15]; other floats equal the reference
                                     layout of Python's shortest digits
    python_oracle.py DRIVER parser   accept/reject and parsed values agree with
                                     json.loads on random and mutated texts
    python_oracle.py DRIVER repair   invalid UTF-8 is written as
                                     bytes.decode("utf-8", "replace") gives it
    python_oracle.py DRIVER float    random bit patterns are laid out as the
                                     reference layout says
"""

import json
import math
import random
import struct
import sys

import oracle
from oracle import Driver

SPECIAL_CHARACTERS = ['"', "\\", "/", "\x00", "\x1f", "\x07", "\b", "\t", "\n", "\f", "\r", "\x7f",
                      "é", "€", "\u2028", "\u2029", "\ufeff", "😀", "\U0010ffff", "\ud7ff", "\ue000"]
EDGE_INTEGERS = [0, 1, -1, 2**63 - 1, -2**63, 2**64 - 1, 2**53, 2**53 + 1, -2**53 - 1, 10**15, 10**19]


def random_string(rng):
    out = []
    for _ in range(rng.randrange(0, 12)):
        pick = rng.random()
        if pick < 0.4:
            out.append(chr(rng.randrange(0x20, 0x7f)))
        elif pick < 0.7:
            out.append(rng.choice(SPECIAL_CHARACTERS))
        else:
            cp = rng.randrange(0x80, 0x110000)
            while 0xD800 <= cp <= 0xDFFF:
                cp = rng.randrange(0x80, 0x110000)
            out.append(chr(cp))
    return "".join(out)


def random_any_float(rng):
    while True:
        value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(value):
            return value


def random_plain_float(rng):
    """A float whose shortest digits have a decimal exponent in [-4, 15]."""
    while True:
        if rng.random() < 0.3:
            value = float(rng.randrange(-10**6, 10**6))
        else:
            value = rng.uniform(-1, 1) * 10 ** rng.randrange(-3, 17)
            if rng.random() < 0.3:
                value = round(value, rng.randrange(0, 6))
        if -4 <= oracle.decimal_exponent(repr(abs(value)))[1] <= 15:
            return value


def random_value(rng, make_float, depth=0):
    pick = rng.random() if depth < 5 else rng.random() * 0.7
    if pick < 0.1:
        return rng.choice([None, True, False])
    if pick < 0.25:
        return rng.choice(EDGE_INTEGERS) if rng.random() < 0.3 else rng.randrange(-2**63, 2**64)
    if pick < 0.4:
        return make_float(rng)
    if pick < 0.7:
        return random_string(rng)
    if pick < 0.85:
        return [random_value(rng, make_float, depth + 1) for _ in range(rng.randrange(0, 5))]
    return {random_string(rng): random_value(rng, make_float, depth + 1) for _ in range(rng.randrange(0, 5))}


def report(failures, checked, what):
    for failure in failures[:10]:
        print(failure)
    print("%d %s checked, %d failures" % (checked, what, len(failures)))
    return 1 if failures else 0


def check_writer(driver, rng):
    failures = []
    cases = []
    for i in range(3000):
        plain = i % 2 == 0
        value = random_value(rng, random_plain_float if plain else random_any_float)
        if plain:
            compact = json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
            pretty = json.dumps(value, ensure_ascii=False, indent=2, sort_keys=True)
        else:
            compact, pretty = oracle.dumps(value), oracle.dumps(value, pretty=True)
        # Python's own text (its float layout may differ) is what we read.
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
        cases.append((text, compact, pretty))
    results = driver.parse([c[0].encode("utf-8") for c in cases])
    for (text, compact, pretty), (accepted, ours_compact, ours_pretty) in zip(cases, results):
        if not accepted:
            failures.append("refused %r: %s" % (text, ours_compact.decode()))
        elif ours_compact.decode("utf-8") != compact:
            failures.append("compact of %r:\n  ours   %r\n  python %r" % (text, ours_compact.decode(), compact))
        elif ours_pretty.decode("utf-8") != pretty:
            failures.append("pretty of %r:\n  ours   %r\n  python %r" % (text, ours_pretty.decode(), pretty))
    return report(failures, len(cases), "values")


MUTATION_BYTES = [b"{", b"}", b"[", b"]", b",", b":", b'"', b"\\", b"0", b"1", b"-", b"+", b".", b"e", b"E",
                  b" ", b"\n", b"\t", b"t", b"n", b"x", b"u", b"/", b"\x00", b"\x1f", b"\x80", b"\xff", b"\xc3",
                  b"\xed", b"\xf4", b"\\u", b"\\ud83d", b"\\ude00", b"1e999", b"00"]


def mutate(rng, text):
    for _ in range(rng.randrange(1, 4)):
        pos = rng.randrange(0, len(text) + 1)
        kind = rng.random()
        if kind < 0.35 and text:
            text = text[:pos] + text[pos + 1:]
        elif kind < 0.7:
            text = text[:pos] + rng.choice(MUTATION_BYTES) + text[pos:]
        elif text:
            text = text[:pos] + rng.choice(MUTATION_BYTES) + text[pos + 1:]
    return text


def spaced_text(rng, value):
    separators = rng.choice([(",", ":"), (", ", ": "), (" ,\t", "\r\n:  ")])
    indent = rng.choice([None, None, 1, "\t"])
    text = json.dumps(value, ensure_ascii=False, separators=separators, indent=indent)
    return rng.choice(["", " ", "\n", "\t\r\n "]) + text + rng.choice(["", " ", "\r\n"])


def python_reading(text):
    """('accept', value), ('reject', None) or ('leave out', None) for the
    known differences: integers beyond 64 bits, lone surrogates, overflow and
    NaN/Infinity (non-finite floats), nesting of 100 or more."""
    try:
        value = json.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError):
        return "reject", None
    except RecursionError:
        return "leave out", None
    stack = [(value, 1)]
    while stack:
        item, depth = stack.pop()
        if isinstance(item, bool) or item is None:
            continue
        if isinstance(item, int) and not -2**63 <= item < 2**64:
            return "leave out", None
        if isinstance(item, float) and not math.isfinite(item):
            return "leave out", None
        if isinstance(item, str) and any(0xD800 <= ord(c) <= 0xDFFF for c in item):
            return "leave out", None
        if isinstance(item, (list, dict)):
            if depth >= 100:
                return "leave out", None
            children = item if isinstance(item, list) else list(item.keys()) + list(item.values())
            stack.extend((child, depth + 1) for child in children)
    return "accept", value


def check_parser(driver, rng):
    texts = []
    for _ in range(3000):
        value = random_value(rng, random_any_float if rng.random() < 0.5 else random_plain_float)
        text = spaced_text(rng, value).encode("utf-8")
        texts.append(text)
        for _ in range(3):
            texts.append(mutate(rng, text))
    # Repeated keys keep the last, in both.
    texts.append(b'{"a":1,"b":2,"a":3}')
    cases = [(t, python_reading(t)) for t in texts]
    cases = [(t, r) for t, r in cases if r[0] != "leave out"]
    results = driver.parse([t for t, _ in cases])
    failures = []
    accepted_count = 0
    for (text, (verdict, value)), (accepted, compact, _) in zip(cases, results):
        if accepted != (verdict == "accept"):
            failures.append("%r: ours %s (%s), python %s" % (text, "accepted" if accepted else "refused",
                                                             compact.decode("utf-8", "replace"), verdict))
        elif accepted:
            accepted_count += 1
            if compact.decode("utf-8") != oracle.dumps(value):
                failures.append("%r: ours %r, python %r" % (text, compact.decode(), oracle.dumps(value)))
    print("%d texts accepted by both" % accepted_count)
    return report(failures, len(cases), "texts")


UTF8_PIECES = [b"a", b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\x80", b"\xbf", b"\xc0", b"\xc1",
               b"\xc2", b"\xe0\x80", b"\xe0\xa0", b"\xed\xa0\x80", b"\xed\x9f\xbf", b"\xf0\x8f", b"\xf0\x90",
               b"\xf4\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5", b"\xff", b"\xfe", b"\xe2\x82", b"\xf0\x9f\x98",
               b'"', b"\\", b"\n", b"\x01", b"\x7f"]


def check_repair(driver, rng):
    cases = []
    for _ in range(5000):
        if rng.random() < 0.5:
            data = b"".join(rng.choice(UTF8_PIECES) for _ in range(rng.randrange(0, 10)))
        else:
            data = bytes(rng.randrange(0, 256) for _ in range(rng.randrange(0, 24)))
        cases.append(data)
    results = driver.strings(cases)
    failures = []
    for data, ours in zip(cases, results):
        expected = json.dumps(data.decode("utf-8", "replace"), ensure_ascii=False).encode("utf-8")
        if ours != expected:
            failures.append("%r: ours %r, python %r" % (data, ours, expected))
    return report(failures, len(cases), "byte strings")


def check_float(driver, rng):
    patterns = [rng.getrandbits(64) for _ in range(100000)]
    # Every exponent near the layout's edges, and the special values.
    for e in range(-8, 19):
        for digits in ("1", "12345", "99999999999999999"):
            patterns.append(struct.unpack("<Q", struct.pack("<d", float(digits[0] + "." + digits[1:] + "e%d" % e)))[0])
    patterns += [0, 1 << 63, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000001, 1, 0x7FEFFFFFFFFFFFFF]
    results = driver.floats(patterns)
    failures = []
    for bits, ours in zip(patterns, results):
        expected = oracle.float_text(struct.unpack("<d", struct.pack("<Q", bits))[0])
        if ours.decode() != expected:
            failures.append("%016x: ours %s, reference %s" % (bits, ours.decode(), expected))
    return report(failures, len(patterns), "doubles")


CHECKS = {"writer": check_writer, "parser": check_parser, "repair": check_repair, "float": check_float}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CHECKS:
        print(__doc__)
        return 2
    return CHECKS[sys.argv[2]](Driver(sys.argv[1]), random.Random(20240501))


if __name__ == "__main__":
    sys.exit(main())
