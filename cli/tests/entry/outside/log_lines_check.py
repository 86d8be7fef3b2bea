#!/usr/bin/env python3
"""The log lines of `zelto serve` as ZELTO_LOG and NO_COLOR shape them.

Runs `zelto serve --ready-stdout --port 0` on a fresh data folder under each
environment, stops it with SIGTERM after the readiness line and checks what
reached each stream: stdout holds the readiness line alone; every stderr line
is the UTC time (RFC 3339, six fraction digits, read back with
datetime.fromisoformat), the level, the message and its name=value fields,
with ANSI colours unless NO_COLOR is non-empty.

    log_lines_check.py ZELTO_PROGRAM
"""
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

ANSI = re.compile(r"\x1b\[[0-9;]*m")
LINE = re.compile(r"^(?P<time>\S+) +(?P<level>TRACE|DEBUG|INFO|WARN|ERROR)(?: (?P<rest>.*))?$")
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|\+00:00)$")
SERVE_LINE = "zelto serve addr=127.0.0.1:0"
# serve is stopped with SIGTERM, and says so.
STOP_LINE = "stopping on a signal signal=SIGTERM"


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def run_serve(program, home, variables):
    env = {name: value for name, value in os.environ.items()
           if name not in ("ZELTO_LOG", "NO_COLOR", "ZELTO_HOME", "ZELTO_PORT")}
    env.update({"ZELTO_MODELS_FETCH": "0", "ZELTO_MARKETPLACE_FETCH": "0"})
    env.update(variables)
    serve = subprocess.Popen([program, "serve", "--ready-stdout", "--port", "0", "--home", home],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        ready = serve.stdout.readline().decode()
        if not re.fullmatch(r'\{"event":"ready","port":[1-9][0-9]*\}\n', ready):
            fail("%r: readiness line %r" % (variables, ready))
    finally:
        serve.terminate()
        out, err = serve.communicate(timeout=10)
    if out:
        fail("%r: stdout holds more than the readiness line: %r" % (variables, out))
    return err.decode()


def check_lines(variables, stderr, colour):
    lines = stderr.splitlines()
    for raw in lines:
        if colour != bool(ANSI.search(raw)):
            fail("%r: colours %s expected in %r" % (variables, "on" if colour else "off", raw))
        line = ANSI.sub("", raw)
        match = LINE.match(line)
        if not match:
            fail("%r: not a log line: %r" % (variables, line))
        if not TIME.match(match["time"]):
            fail("%r: time %r is not RFC 3339 UTC with six fraction digits" % (variables, match["time"]))
        parsed = datetime.datetime.fromisoformat(match["time"])
        if parsed.utcoffset() != datetime.timedelta(0):
            fail("%r: time %r is not UTC" % (variables, match["time"]))
        age = datetime.datetime.now(datetime.timezone.utc) - parsed
        if not datetime.timedelta(seconds=-5) <= age <= datetime.timedelta(minutes=2):
            fail("%r: time %r is not now" % (variables, match["time"]))
        if "zelto::" in (match["rest"] or ""):
            fail("%r: the target was written: %r" % (variables, line))
    return [ANSI.sub("", LINE.match(ANSI.sub("", raw))["rest"] or "") for raw in lines]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = sys.argv[1]
    cases = [
        # variables, colours, whether the info line is shown
        ({}, True, True),
        ({"NO_COLOR": ""}, True, True),
        ({"NO_COLOR": "1"}, False, True),
        ({"ZELTO_LOG": "zelto=warn"}, True, False),
        # The longest matching target wins.
        ({"ZELTO_LOG": "zelto=info,zelto::ws=warn", "NO_COLOR": "yes"}, False, False),
        ({"ZELTO_LOG": "zelto::ws=info,zelto=warn"}, True, True),
        ({"ZELTO_LOG": "warn"}, True, False),
        # Values that do not parse leave the default without a word.
        ({"ZELTO_LOG": "zelto=loud"}, True, True),
        ({"ZELTO_LOG": "=info,,"}, True, True),
    ]
    with tempfile.TemporaryDirectory(prefix="zelto-log-") as root:
        for number, (variables, colour, shown) in enumerate(cases):
            stderr = run_serve(program, os.path.join(root, "home%d" % number), variables)
            messages = check_lines(variables, stderr, colour)
            if (SERVE_LINE in messages) != shown:
                fail("%r: the info line %s expected in %r" % (variables, "is" if shown else "is not", messages))
            if shown and messages != [SERVE_LINE, STOP_LINE]:
                fail("%r: other lines beside the serve and stop lines: %r" % (variables, messages))
            if not shown and messages:
                fail("%r: lines below the filter came out: %r" % (variables, messages))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
