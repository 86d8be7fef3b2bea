#!/usr/bin/env python3
"""Checks local_timestamp, start_of_local_day and parse_recall_time against
python3's time.mktime and time.localtime under the same TZ.

  memory_time_oracle.py DRIVER
"""
import os
import re
import subprocess
import sys
import time

ZONES = ["UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"]
DECIMAL = re.compile(r"[+-]?[0-9]+\Z")


def mktime_or_none(year, month, day, hour=0, minute=0):
    try:
        t = int(time.mktime((year, month, day, hour, minute, 0, 0, 0, -1)))
    except (OverflowError, ValueError):
        return None
    return t if t >= 0 else None


def local(date, clock=None):
    parts = date.split("-", 2)
    if len(parts) != 3 or not all(DECIMAL.match(p) for p in parts):
        return None
    if parts[1].startswith("-") or parts[2].startswith("-"):
        return None
    year, month, day = (int(p) for p in parts)
    hour = minute = 0
    if clock is not None:
        hm = clock.split(":", 1)
        if len(hm) != 2 or not all(DECIMAL.match(p) and not p.startswith("-") for p in hm):
            return None
        hour, minute = int(hm[0]), int(hm[1])
    return mktime_or_none(year, month, day, hour, minute)


def day_start(t):
    lt = time.localtime(t)
    return int(time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, 0, 0, 0, 0, 0, -1)))


def recall(text, now):
    word = text.strip().lower()
    if word == "today":
        return day_start(now)
    if word == "yesterday":
        return day_start(now - 86400)
    if word and word[-1] in "hdw":
        rest = word[:-1]
        if not DECIMAL.match(rest):
            return None
        return now - int(rest) * {"h": 3600, "d": 86400, "w": 604800}[word[-1]]
    if re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", word):
        return local(word)
    return None


def questions():
    dates = ["2024-03-31", "2024-03-30", "2024-10-27", "2024-01-32", "2024-02-30", "2024-13-01", "2024-00-10",
             "2024-05-06", "1970-01-01", "1969-12-31", "+2024-05-06", "2024-+5-06", "2024-5-6", "2024-05",
             "2024-05-06-07", "x-05-06", "2038-01-20", "2100-06-01"]
    times = [None, "00:00", "01:59", "02:00", "02:30", "02:59", "03:00", "03:30", "23:59", "24:00", "99:99",
             "2:5", "14", "14:30:00", "+1:+2"]
    for date in dates:
        for clock in times:
            yield ("local", date) if clock is None else ("local", date, clock), lambda d=date, c=clock: local(d, c)
    for t in [0, 1711839599, 1711839600, 1711846799, 1711850400, 1711886400, 1729990800, 1730000000, 1714998600]:
        yield ("day", str(t)), lambda t=t: day_start(t)
    for text in [" Today ", "TODAY", "yesterday", "12h", "3d", "+2w", "-1d", "d", "-h", "3m", "May 6",
                 "2024-05-06", "2024-03-31", "2024-01-32", "\u3000 2024-10-27 "]:
        for now in [1711886400, 1711843200, 1730000000]:
            yield ("recall", text, str(now)), lambda text=text, now=now: recall(text, now)


def main():
    driver = sys.argv[1]
    failures = 0
    checked = 0
    for zone in ZONES:
        os.environ["TZ"] = zone
        time.tzset()
        asked = list(questions())
        stdin = "".join("\t".join(q) + "\n" for q, _ in asked)
        out = subprocess.run([driver], input=stdin, capture_output=True, text=True, check=True,
                             env=dict(os.environ, TZ=zone)).stdout.splitlines()
        for (question, oracle), got in zip(asked, out, strict=True):
            expected = oracle()
            expected = "none" if expected is None else str(expected)
            checked += 1
            if got != expected:
                failures += 1
                print(f"{zone} {question}: ours {got}, python {expected}")
    print(f"{checked - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
