#!/usr/bin/env python3
"""Every ZELTO_* variable the program reads is in the README's table of settings.

Reads the quoted names "ZELTO_…" in the program's sources (every src/ folder
of the layers) and the README's section "Settings in the environment"; a
name the program reads that the table does not show, as `NAME` or
`NAME=…`, fails the check.

    readme_names_every_variable.py REPOSITORY
"""
import os
import re
import sys

LAYERS = ("base", "models", "agent", "runner", "cli")
NAME = re.compile(r'"(ZELTO_[A-Z0-9_]+)"')


def names_read(root):
    names = set()
    for layer in LAYERS:
        for folder, _, files in os.walk(os.path.join(root, layer, "src")):
            for name in files:
                if name.endswith((".cpp", ".hpp")):
                    with open(os.path.join(folder, name), encoding="utf-8") as source:
                        names.update(NAME.findall(source.read()))
    return names


def settings_section(root):
    text = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    found = re.search(r"^## Settings in the environment\n(.*?)^## ", text, re.MULTILINE | re.DOTALL)
    if not found:
        print("FAIL: the README has no section \"Settings in the environment\"", file=sys.stderr)
        sys.exit(1)
    return found.group(1)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    root = sys.argv[1]
    names = names_read(root)
    if not names:
        print("FAIL: no ZELTO_ variable found in the sources of %s" % root, file=sys.stderr)
        sys.exit(1)
    table = settings_section(root)
    missing = sorted(name for name in names if not re.search("`%s[`=]" % name, table))
    if missing:
        print("FAIL: the README's settings do not name %s" % ", ".join(missing), file=sys.stderr)
        sys.exit(1)
    print("ok: %d variables" % len(names))


if __name__ == "__main__":
    main()
