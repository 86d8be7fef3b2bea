#!/usr/bin/env python3
"""The files folder checked against outside tools.

- Pixel sizes: images made by python3-pil and ImageMagick's `convert` (PNG,
  GIF, lossy, lossless and extended WebP, baseline and progressive JPEG
  behind a large EXIF segment) must give the sizes `identify` reports; the
  simple WebP forms give none.
- The kept image outcome must be the bytes of python3's
  json.dumps(..., indent=2, ensure_ascii=False).
- An import and a workspace copy must equal their source (`cmp`).

    files_oracle.py FILES_CHECK_DRIVER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("python3-pil is not installed: the check is not run", file=sys.stderr)
    sys.exit(77)

failures = []


def driver(*args):
    done = subprocess.run([sys.argv[1], *args], capture_output=True, text=True)
    if done.returncode != 0:
        failures.append("driver %r failed: %s" % (args, done.stderr))
    return done.stdout.strip()


def identify(path):
    return subprocess.run(["identify", "-format", "%w %h", path + "[0]"], capture_output=True, text=True,
                          check=True).stdout.strip()


def make_images(folder):
    """(path, expected) pairs; expected None for the forms without a size."""
    made = []
    picture = Image.new("RGB", (321, 123), (200, 30, 90))
    for name, options in [("a.png", {}), ("a.gif", {}), ("lossy.webp", {"lossless": False}),
                          ("lossless.webp", {"lossless": True}),
                          ("baseline.jpg", {"exif": b"Exif\0\0" + b"\0" * 60000}),
                          ("progressive.jpg", {"progressive": True, "exif": b"Exif\0\0" + b"\0" * 60000})]:
        path = os.path.join(folder, name)
        picture.save(path, **options)
        made.append((path, None if name in ("lossy.webp", "lossless.webp") else identify(path)))
    # An alpha channel with an ICC profile makes PIL write the extended form.
    extended = os.path.join(folder, "extended.webp")
    Image.new("RGBA", (4097, 3), (1, 2, 3, 4)).save(extended, icc_profile=b"\0" * 200)
    made.append((extended, identify(extended)))
    if shutil.which("convert"):
        for name, arguments in [("im.png", []), ("im.gif", []), ("im.jpg", ["-interlace", "JPEG"]),
                                ("im-baseline.jpg", [])]:
            path = os.path.join(folder, name)
            subprocess.run(["convert", "-size", "77x55", "xc:teal", *arguments, path], check=True)
            made.append((path, identify(path)))
    return made


def check_sizes(folder):
    for path, expected in make_images(folder):
        with open(path, "rb") as image:
            head = image.read(16)
        if path.endswith(".webp") and expected is not None and head[12:16] != b"VP8X":
            failures.append("%s is not the extended form: %r" % (path, head))
        got = driver("size", path)
        want = expected if expected is not None else "none"
        if got != want:
            failures.append("%s: sniffed %r, identify says %r" % (os.path.basename(path), got, want))


def check_outcomes(folder):
    path = os.path.join(folder, "att-x.inline.json")
    for args, value in [(["ok", "aGk=", "image/png"], {"Ok": {"data": "aGk=", "mime_type": "image/png", "note": None}}),
                        (["ok", "aGk=", "image/jpeg", "It was made smaller: 4000×3000 → 2000×1500 \"px\"."],
                         {"Ok": {"data": "aGk=", "mime_type": "image/jpeg",
                                 "note": "It was made smaller: 4000×3000 → 2000×1500 \"px\"."}}),
                        (["err", "too large"], {"Err": "too large"}),
                        (["err", "it is 1×1 pixels\nwith a \\ and a \t"], {"Err": "it is 1×1 pixels\nwith a \\ and a \t"})]:
        driver("outcome", path, *args)
        with open(path, encoding="utf-8") as written:
            text = written.read()
        expected = json.dumps(value, indent=2, ensure_ascii=False)
        if text != expected:
            failures.append("outcome %r: wrote %r, python says %r" % (args, text, expected))


def check_copies(folder):
    source = os.path.join(folder, "source.bin")
    with open(source, "wb") as out:
        out.write(os.urandom(3 * 1024 * 1024 + 17))
    home = os.path.join(folder, "home")
    attachment = json.loads(driver("import", home, source) or "{}")
    stored = os.path.join(home, "files", attachment.get("id", "?"))
    if subprocess.run(["cmp", source, stored]).returncode != 0:
        failures.append("the import differs from its source")
    copy = driver("copy", home, attachment.get("id", "?"), "../data.bin", os.path.join(folder, "work"))
    if not copy.endswith("/attachments/%s/_data.bin" % attachment.get("id")):
        failures.append("the copy is at %r" % copy)
    elif subprocess.run(["cmp", source, copy]).returncode != 0:
        failures.append("the workspace copy differs from its source")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if not shutil.which("identify"):
        print("ImageMagick's identify is not installed: the check is not run", file=sys.stderr)
        sys.exit(77)
    with tempfile.TemporaryDirectory() as folder:
        check_sizes(folder)
        check_outcomes(folder)
        check_copies(folder)
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
