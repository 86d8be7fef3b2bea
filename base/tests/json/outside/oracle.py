"""Shared pieces of the outside checks: the driver that runs our parser and
writers (json_check_driver), and a reference JSON writer that lays out
Python's shortest float digits the way our writer must."""

import json
import math
import subprocess


class Driver:
    """Sends every case to one run of json_check_driver and reads the replies."""

    def __init__(self, path):
        self.path = path

    def run(self, mode, cases, fields_per_reply):
        data = bytearray()
        for case in cases:
            data += b"%d\n" % len(case)
            data += case
        output = subprocess.run([self.path, mode], input=bytes(data), stdout=subprocess.PIPE, check=True).stdout
        replies, pos = [], 0
        while pos < len(output):
            reply = []
            for _ in range(fields_per_reply):
                line_end = output.index(b"\n", pos)
                size = int(output[pos:line_end])
                reply.append(output[line_end + 1 : line_end + 1 + size])
                pos = line_end + 1 + size
            replies.append(reply)
        assert len(replies) == len(cases), "driver answered %d of %d cases" % (len(replies), len(cases))
        return replies

    def parse(self, texts):
        """[(True, compact, pretty) or (False, message, b"")] per text."""
        return [(reply[0] == b"A", reply[1], reply[2]) for reply in self.run("parse", texts, 3)]

    def strings(self, cases):
        return [reply[0] for reply in self.run("string", cases, 1)]

    def floats(self, bit_patterns):
        return [reply[0] for reply in self.run("float", [b"%016x" % bits for bits in bit_patterns], 1)]


def decimal_exponent(digits_text):
    """Shortest digits and decimal exponent E (value = d.ddd * 10**E) of a repr."""
    text = digits_text
    exponent = 0
    if "e" in text:
        text, e = text.split("e")
        exponent = int(e)
    whole, _, fraction = text.partition(".")
    if whole.strip("0"):
        e = len(whole.lstrip("0")) - 1
    else:
        e = -(len(fraction) - len(fraction.lstrip("0"))) - 1
    digits = (whole + fraction).strip("0")
    if not digits:
        return "0", 0
    return digits, e + exponent


def float_text(value):
    """Our float layout, from Python's shortest round-trip digits (repr)."""
    if math.isnan(value) or math.isinf(value):
        return "null"
    text = repr(value)
    sign = "-" if text.startswith("-") else ""
    digits, e = decimal_exponent(text.lstrip("-"))
    if -5 <= e <= 15:
        if e >= 0:
            whole = digits[: e + 1].ljust(e + 1, "0")
            fraction = digits[e + 1 :] or "0"
        else:
            whole, fraction = "0", "0" * (-e - 1) + digits
        return sign + whole + "." + fraction
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return sign + mantissa + "e" + ("-" if e < 0 else "+") + str(abs(e))


def dumps(value, pretty=False, level=0):
    """Our compact or pretty text of a Python JSON value, keys sorted."""
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return float_text(value)
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, list):
        items = [dumps(v, pretty, level + 1) for v in value]
        return container("[", "]", items, pretty, level)
    items = [json.dumps(k, ensure_ascii=False) + (": " if pretty else ":") + dumps(value[k], pretty, level + 1)
             for k in sorted(value)]
    return container("{", "}", items, pretty, level)


def container(open_, close, items, pretty, level):
    if not items:
        return open_ + close
    if not pretty:
        return open_ + ",".join(items) + close
    inner = "  " * (level + 1)
    return open_ + "\n" + ",\n".join(inner + i for i in items) + "\n" + "  " * level + close
