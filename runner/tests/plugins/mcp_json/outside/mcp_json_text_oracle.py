"""python3's json module as the oracle of mcp.json's text form.

Random trees of integers, texts (control characters, quotes, backslashes,
non-ASCII) and nesting, their members in random order, are written compact
and handed to the driver; its output must equal
json.dumps(tree, indent=2, ensure_ascii=False) + "\\n" over order-keeping
dicts.
"""
import json
import random
import subprocess
import sys

ALPHABET = ['a', 'Z', ' ', '"', '\\', '\n', '\t', '\x01', '\x1f', '\x7f', 'é', '日', '\u2028', '😀', '/']


def text(rng):
    return ''.join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 6)))


def tree(rng, depth):
    kind = rng.randint(0, 5 if depth < 4 else 2)
    if kind == 0:
        return rng.randint(-10**12, 10**12)
    if kind == 1:
        return text(rng)
    if kind == 2:
        return rng.choice([True, False, None])
    if kind == 3:
        return [tree(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    members = {}
    for _ in range(rng.randint(0, 4)):
        members[text(rng) + str(rng.randint(0, 99))] = tree(rng, depth + 1)
    return members


def main():
    driver = sys.argv[1]
    rng = random.Random(180)
    trees = [tree(rng, 0) for _ in range(400)]
    trees += [{}, [], {"a": {}, "b": []}, {"mcpServers": {"x": {"command": "npx", "args": ["-y"]}}}]
    lines = ''.join(json.dumps(t, ensure_ascii=False, separators=(',', ':')) + '\n' for t in trees)
    out = subprocess.run([driver], input=lines.encode('utf-8'), capture_output=True, check=True).stdout.decode('utf-8')
    expected = ''.join(json.dumps(t, indent=2, ensure_ascii=False) + '\n' for t in trees)
    if out != expected:
        for a, b in zip(out.splitlines(), expected.splitlines()):
            if a != b:
                print('differs:', repr(a), repr(b))
                break
        sys.exit(1)
    print(f'{len(trees)} trees match')


if __name__ == '__main__':
    main()
