"""A field of a running process's /proc status, for the benchmarks that
report a serve's memory beside their figures: the outside checks' own
reader, so that both read it one way."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "cli", "tests", "serve", "outside"))
from serve_process import status_kib  # noqa: E402,F401
