#!/usr/bin/env python3
"""Fails when a Runner file declares its things outside the namespace of its room.

A file in runner/src/<wing>/<room>/ declares in zelto::<room> (or a namespace
nested in it); a file directly in runner/src/<wing>/ declares in zelto::<wing>.
Besides its own, a file may open zelto::json (record field tables), std
(specializations) and blocks that only forward-declare classes of other rooms.

  tools/check_namespaces.py [repository folder]
"""
import os
import re
import sys

FORWARD = re.compile(r'^\s*(class|struct) \w+;\s*$')
OPENING = re.compile(r'^namespace ([\w:]+) \{', re.M)
ALLOWED_EVERYWHERE = ('zelto::json', 'std')


def blank_literals(text):
    """The text with comments and string and character literals blanked, lines kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'', re.S)
    return pattern.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)


def top_level_blocks(text):
    """(namespace, body) of each namespace block at the top of the file."""
    plain = blank_literals(text)
    at = 0
    while True:
        opening = OPENING.search(plain, at)
        if not opening:
            return
        depth, i = 1, opening.end()
        while i < len(plain) and depth:
            depth += {'{': 1, '}': -1}.get(plain[i], 0)
            i += 1
        yield opening.group(1), plain[opening.end():i - 1]
        at = i


def expected_namespace(relative):
    parts = relative.split('/')
    return 'zelto::' + (parts[0] if len(parts) == 2 else parts[-2])


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    src = os.path.join(root, 'runner', 'src')
    faults = []
    for folder, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(('.cpp', '.hpp')):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            own = expected_namespace(relative)
            with open(path, encoding='utf-8', errors='replace') as file:
                text = file.read()
            for namespace, body in top_level_blocks(text):
                if namespace == own or namespace.startswith(own + '::'):
                    continue
                if any(namespace == a or namespace.startswith(a + '::') for a in ALLOWED_EVERYWHERE):
                    continue
                lines = [line for line in body.split('\n') if line.strip()]
                if lines and all(FORWARD.match(line) for line in lines):
                    continue
                faults.append(f'runner/src/{relative}: declares in {namespace}, not in {own}')
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print('namespaces: every Runner file declares in the namespace of its room')
    return 0


if __name__ == '__main__':
    sys.exit(main())
