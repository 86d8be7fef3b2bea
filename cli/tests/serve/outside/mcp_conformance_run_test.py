#!/usr/bin/env python3
"""Which failed conformance scenarios mcp_conformance_run.py runs once more
alone: only those whose sole shortfall is a reconnect later than the
framework's window, and only when no other scenario failed unexpectedly."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mcp_conformance_run import retry_plan  # noqa: E402

RED, RESET = "\x1b[31m", "\x1b[0m"


def timing(status, delay, too_early=False):
    return {"id": "client-sse-retry-timing", "status": status,
            "details": {"actualDelayMs": delay, "minAcceptableMs": 450, "maxAcceptableMs": 700, "tooEarly": too_early}}


RECONNECTED = {"id": "client-sse-graceful-reconnect", "status": "SUCCESS"}
LAST_ID = {"id": "client-sse-last-event-id", "status": "SUCCESS"}
NO_LAST_ID = {"id": "client-sse-last-event-id", "status": "WARNING"}


def summary(unexpected=(), stale=()):
    """The framework's summary as it prints it, colours included."""
    text = "Total: 331 passed, 1 failed, 1 warnings\n\n"
    if stale:
        text += "%sStale baseline entries (now passing - remove from baseline):%s\n" % (RED, RESET)
        text += "".join("  \u2713 %s\n" % name for name in stale) + "\n"
    if unexpected:
        text += "%sUnexpected failures (not in baseline):%s\n" % (RED, RESET)
        text += "".join("  \u2717 %s\n" % name for name in unexpected) + "\n"
    return text


class RetryPlan(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("a slightly late reconnect", {"sse-retry": [RECONNECTED, timing("WARNING", 716), LAST_ID]},
             summary(["sse-retry"]), {"sse-retry": [(716, 450, 700)]}),
            ("a very late reconnect", {"sse-retry": [RECONNECTED, timing("FAILURE", 1200), LAST_ID]},
             summary(["sse-retry"]), {"sse-retry": [(1200, 450, 700)]}),
            ("a reconnect too early", {"sse-retry": [RECONNECTED, timing("FAILURE", 300, too_early=True), LAST_ID]},
             summary(["sse-retry"]), {}),
            ("late and without Last-Event-ID", {"sse-retry": [RECONNECTED, timing("WARNING", 716), NO_LAST_ID]},
             summary(["sse-retry"]), {}),
            ("late beside another scenario's failure",
             {"sse-retry": [RECONNECTED, timing("WARNING", 716), LAST_ID],
              "tools_call": [{"id": "tool-add-numbers", "status": "FAILURE"}]},
             summary(["sse-retry", "tools_call"]), {}),
            ("late beside a scenario that started passing",
             {"sse-retry": [RECONNECTED, timing("WARNING", 716), LAST_ID]},
             summary(["sse-retry"], stale=["auth/basic-cimd"]), {}),
            ("a failed scenario that saved no checks", {}, summary(["sse-retry"]), {}),
            ("a failure the summary does not list", {"sse-retry": [RECONNECTED, timing("WARNING", 716), LAST_ID]},
             "Total: 0 passed, 0 failed\n", {}),
        ]
        for name, saved, text, plan in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as results:
                for scenario, checks in saved.items():
                    folder = os.path.join(results, scenario + "-2026-12-18T07-40-10-194Z")
                    os.makedirs(folder)
                    with open(os.path.join(folder, "checks.json"), "w") as file:
                        json.dump(checks, file)
                self.assertEqual(retry_plan(text, results), plan)


if __name__ == "__main__":
    unittest.main()
