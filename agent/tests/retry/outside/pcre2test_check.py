#!/usr/bin/env python3
"""The retry classification patterns through pcre2test, PCRE2's own test
program, compiled with the options the program uses (UTF, UCP, invalid UTF
matched, LF newlines; "(?i)" is part of each pattern as printed).

Two checks:
- pcre2test's verdict on every pattern and every text equals our Regex's;
- pcre2test's output for each pattern on its own text (and each joined table
  on every text) equals the golden file beside this script, so a changed
  pattern fails until its golden output is looked at and written anew
  (run with --update).

    pcre2test_check.py DRIVER [--update]
"""

import json
import os
import subprocess
import sys

OPTIONS = "utf,ucp,match_invalid_utf,newline=lf"
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "own_texts.pcre2test.out")


def subject(text):
    """A subject line: every character but letters and digits escaped, so
    pcre2test strips no spaces and reads no escapes of its own."""
    return "    " + "".join(c if c.isascii() and c.isalnum() else "\\x{%x}" % ord(c) for c in text)


def pcre2test(blocks):
    """Runs pcre2test over (pattern, [text]) blocks and gives its output
    and, per block, whether each text matched."""
    lines = []
    for pattern, texts in blocks:
        lines.append("/%s/%s" % (pattern.replace("/", "\\/"), OPTIONS))
        lines.extend(subject(t) for t in texts)
        lines.append("")
    run = subprocess.run(["pcre2test", "-q"], input="\n".join(lines) + "\n", stdout=subprocess.PIPE,
                         text=True, check=True)
    verdicts = [l for l in run.stdout.splitlines() if l == "No match" or l.startswith(" 0:")]
    errors = [l for l in run.stdout.splitlines() if l.startswith("**") or l.startswith("Failed:")]
    if errors:
        raise SystemExit("pcre2test refused: %s" % errors)
    expected = sum(len(texts) for _, texts in blocks)
    if len(verdicts) != expected:
        raise SystemExit("pcre2test gave %d verdicts for %d texts" % (len(verdicts), expected))
    found, at = [], 0
    for _, texts in blocks:
        found.append([v != "No match" for v in verdicts[at:at + len(texts)]])
        at += len(texts)
    return run.stdout, found


def main(driver, update):
    tables = json.loads(subprocess.run([driver], stdout=subprocess.PIPE, check=True, text=True).stdout)
    patterns, texts, own = tables["patterns"], tables["texts"], tables["own"]
    failures = 0

    _, found = pcre2test([(p["pattern"], texts) for p in patterns])
    for pattern, theirs in zip(patterns, found):
        for text, ours, their in zip(texts, pattern["found"], theirs):
            if ours != their:
                failures += 1
                print("%s on %r: ours %s, pcre2test %s" % (pattern["name"], text, ours, their))

    golden_blocks = [(p["pattern"], [texts[i]]) for p, i in zip(patterns, own)]
    golden_blocks += [(p["pattern"], texts) for p in patterns[len(own):]]
    output, found = pcre2test(golden_blocks)
    for pattern, (matched,) in zip(patterns[:len(own)], found[:len(own)]):
        if not matched:
            failures += 1
            print("%s does not match its own text under pcre2test" % pattern["name"])
    if update:
        with open(GOLDEN, "w", encoding="utf-8") as f:
            f.write(output)
        print("wrote %s" % GOLDEN)
    else:
        with open(GOLDEN, encoding="utf-8") as f:
            golden = f.read()
        if golden != output:
            failures += 1
            print("pcre2test's output differs from %s (a pattern changed? look, then run with --update):" % GOLDEN)
            for want, got in zip(golden.splitlines(), output.splitlines()):
                if want != got:
                    print("  golden: %s\n  now:    %s" % (want, got))
                    break
    pairs = len(patterns) * len(texts)
    print("%d pattern-text pairs against pcre2test, %d failures" % (pairs, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], "--update" in sys.argv[2:]))
