#!/usr/bin/env python3
"""The log lines of `zelto serve` as ZELTO_LOG, NO_COLOR and the terminal shape them.

Runs `zelto serve --ready-stdout --port 0` on a fresh data folder under each
environment, its standard error a pipe or a terminal (a pseudo-terminal),
stops it with SIGTERM after the readiness line and checks what reached each
stream: stdout holds the readiness line alone; every stderr line is the UTC
time (RFC 3339, six fraction digits, read back with datetime.fromisoformat),
the level, the message and its name=value fields, with ANSI colours only on
a terminal and unless NO_COLOR is non-empty. The serve line names the port
bound; a ZELTO_LOG that does not parse is named in one warning line.

    log_lines_check.py ZELTO_PROGRAM
"""
import datetime
import json
import os
import pty
import re
import subprocess
import sys
import tempfile

ANSI = re.compile(r"\x1b\[[0-9;]*m")
LINE = re.compile(r"^(?P<time>\S+) +(?P<level>TRACE|DEBUG|INFO|WARN|ERROR)(?: (?P<rest>.*))?$")
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|\+00:00)$")
SERVE_LINE = "zelto serve addr=127.0.0.1:%d"
IGNORED_LINE = "ignoring ZELTO_LOG, which is not a log filter value=%s default=zelto=info,zelto_agent=info"
# serve is stopped with SIGTERM, and says so.
STOP_LINE = "stopping on a signal signal=SIGTERM"


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def read_terminal(master):
    """All a pseudo-terminal's other end wrote, once it closed."""
    data = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the last writer closed
            return data
        if not chunk:
            return data
        data += chunk


def run_serve(program, home, variables, terminal):
    """serve's standard error and the port it bound."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("ZELTO_LOG", "NO_COLOR", "ZELTO_HOME", "ZELTO_PORT")}
    env.setdefault("ZELTO_STORE_WORKER_CHECK", "abort")
    env.update({"ZELTO_MODELS_FETCH": "0", "ZELTO_MARKETPLACE_FETCH": "0"})
    env.update(variables)
    master, slave = pty.openpty() if terminal else (None, None)
    serve = subprocess.Popen([program, "serve", "--ready-stdout", "--port", "0", "--home", home],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=slave if terminal else subprocess.PIPE, env=env)
    if terminal:
        os.close(slave)
    try:
        ready = serve.stdout.readline().decode()
        matched = re.fullmatch(r'\{"event":"ready","port":([1-9][0-9]*)\}\n', ready)
        if not matched:
            fail("%r: readiness line %r" % (variables, ready))
    finally:
        serve.terminate()
        if terminal:
            err = read_terminal(master)
            os.close(master)
            out, _ = serve.communicate(timeout=10)
        else:
            out, err = serve.communicate(timeout=10)
    if out:
        fail("%r: stdout holds more than the readiness line: %r" % (variables, out))
    # A terminal ends its lines with CR LF.
    return err.decode().replace("\r\n", "\n"), int(matched[1])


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
        # variables, standard error a terminal, colours, whether the info line is shown,
        # whether ZELTO_LOG is named as ignored
        ({}, True, True, True, False),
        ({}, False, False, True, False),
        ({"NO_COLOR": ""}, True, True, True, False),
        ({"NO_COLOR": "1"}, True, False, True, False),
        ({"ZELTO_LOG": "zelto=warn"}, True, True, False, False),
        # The longest matching target wins.
        ({"ZELTO_LOG": "zelto=info,zelto::ws=warn", "NO_COLOR": "yes"}, True, False, False, False),
        ({"ZELTO_LOG": "zelto::ws=info,zelto=warn"}, False, False, True, False),
        ({"ZELTO_LOG": "warn"}, False, False, False, False),
        # Values that do not parse leave the default, with one warning line.
        ({"ZELTO_LOG": "zelto=loud"}, False, False, True, True),
        ({"ZELTO_LOG": "=info,,"}, True, True, True, True),
    ]
    with tempfile.TemporaryDirectory(prefix="zelto-log-") as root:
        for number, (variables, terminal, colour, shown, ignored) in enumerate(cases):
            stderr, port = run_serve(program, os.path.join(root, "home%d" % number), variables, terminal)
            messages = check_lines(variables, stderr, colour)
            serve_line = SERVE_LINE % port
            expected = [serve_line, STOP_LINE]
            if ignored:
                expected.insert(0, IGNORED_LINE % variables["ZELTO_LOG"])
            if (serve_line in messages) != shown:
                fail("%r: the info line %s expected in %r" % (variables, "is" if shown else "is not", messages))
            if shown and messages != expected:
                fail("%r: lines %r, not %r" % (variables, messages, expected))
            if not shown and messages:
                fail("%r: lines below the filter came out: %r" % (variables, messages))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
