#!/usr/bin/env python3
"""Runs the client scenarios of the MCP conformance framework against zelto.

The framework (pinned in mcp_conformance/package-lock.json, cached by
tools/setup.sh) runs under the Node.js 22 the cache keeps. Each scenario
starts its own test server on 127.0.0.1 and runs mcp_conformance_client.py
with its URL. The run passes when every scenario passes but those in
expected_failures.yml, and those fail: a scenario that starts passing or a
new failure both fail the check.

The framework runs every scenario at once in one Node.js process, and some
scenarios time the client against a window of a few hundred milliseconds
as that process sees it. On a busy machine that process's own event loop
runs late, so a reconnect can reach it after the window although the client
waited the right time. A scenario whose only shortfall is such a late
reconnect runs once more alone, and the run says so; a reconnect that came
too early, any other failed check, or a second late one fails the run.

    mcp_conformance_run.py ZELTO_PROGRAM NODE22 NODE_MODULES EXPECTED_FAILURES
"""
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# The checks that time the client and what they found, in the framework's
# own words.
TIMING_CHECKS = ("client-sse-retry-timing",)
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def late_reconnects(checks):
    """The late reconnects of a scenario's checks, as (delay, earliest,
    latest) ms, when those are its only shortfalls; else None."""
    found = []
    for check in checks:
        if check.get("status") not in ("FAILURE", "WARNING"):
            continue
        details = check.get("details") or {}
        delay, earliest, latest = (details.get(key) for key in ("actualDelayMs", "minAcceptableMs", "maxAcceptableMs"))
        if (check.get("id") not in TIMING_CHECKS or details.get("tooEarly") is not False
                or not all(isinstance(value, (int, float)) for value in (delay, earliest, latest)) or delay <= latest):
            return None
        found.append((delay, earliest, latest))
    return found or None


def listed(summary, heading):
    """The scenario names the framework's summary lists under `heading`."""
    names, inside = [], False
    for line in ANSI.sub("", summary).splitlines():
        if line.startswith(heading):
            inside = True
        elif inside and re.match(r"^\s+\S\s+\S", line):
            names.append(line.split()[-1])
        elif inside:
            inside = False
    return names


def scenario_checks(results, scenario):
    """The checks the framework saved for one scenario, or None."""
    pattern = os.path.join(glob.escape(results), glob.escape(scenario) + "-*", "checks.json")
    saved = [path for path in glob.glob(pattern)
             if re.fullmatch(r"\d{4}-\d\d-\d\dT[-0-9]+Z", os.path.basename(os.path.dirname(path))[len(scenario) + 1:])]
    if len(saved) != 1:
        return None
    with open(saved[0]) as file:
        return json.load(file)


def retry_plan(summary, results):
    """The scenarios to run once more alone, with their late reconnects: only
    when every unexpected failure is one whose sole shortfall is lateness."""
    if listed(summary, "Stale baseline entries"):
        return {}
    plan = {}
    for scenario in listed(summary, "Unexpected failures"):
        checks = scenario_checks(results, scenario)
        late = late_reconnects(checks) if checks is not None else None
        if not late:
            return {}
        plan[scenario] = late
    return plan


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, node, node_modules, expected = sys.argv[1:]
    framework = os.path.join(node_modules, "@modelcontextprotocol", "conformance", "dist", "index.js")
    for path, what in ((node, "Node.js 22"), (framework, "the MCP conformance framework")):
        if not os.path.exists(path):
            print("SKIP: %s is not in the dependency cache (tools/setup.sh)" % what)
            sys.exit(77)
    adapter = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mcp_conformance_client.py")
    command = " ".join(shlex.quote(word) for word in (sys.executable, adapter, program))
    environment = {**os.environ, "NO_PROXY": "127.0.0.1,localhost,::1", "no_proxy": "127.0.0.1,localhost,::1"}

    def framework_run(selection, results):
        done = subprocess.run([node, framework, "client", "--command", command, *selection,
                               "--timeout", "60000", "-o", results],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, env=environment,
                              timeout=840)
        print(done.stdout, end="", flush=True)
        return done

    with tempfile.TemporaryDirectory() as results:
        done = framework_run(["--suite", "all", "--expected-failures", expected], os.path.join(results, "all"))
        if done.returncode == 0:
            sys.exit(0)
        plan = retry_plan(done.stdout, os.path.join(results, "all"))
        if not plan:
            sys.exit(done.returncode)
        load = "%.1f" % os.getloadavg()[0]
        for scenario, late in plan.items():
            for delay, earliest, latest in late:
                print("RETRY: %s reconnected %d ms after the stream closed, later than the framework's %d-%d ms "
                      "window, at load %s; running it once more alone" % (scenario, delay, earliest, latest, load),
                      flush=True)
            # Alone and with no baseline: a client that timed out or
            # failed fails this run too.
            again = framework_run(["--scenario", scenario], os.path.join(results, "again"))
            if again.returncode != 0:
                print("FAIL: %s failed again when run alone" % scenario, flush=True)
                sys.exit(again.returncode)
            print("RETRY: %s passed when run alone" % scenario, flush=True)
    sys.exit(0)


if __name__ == "__main__":
    main()
