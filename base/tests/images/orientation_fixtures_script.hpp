// The Python script that makes files declaring each EXIF orientation (JPEG
// through exiftool, PNG eXIf, WebP EXIF and the TIFF tag through Pillow) and
// writes Pillow's upright decode of each as {name}.rgba; it prints one line
// "{name} {width} {height}" per file, the size being the upright one.
#pragma once

#include <string_view>

namespace zelto::images::testing {

inline constexpr std::string_view kOrientationFixturesScript = R"py(import io, os, subprocess, sys
import numpy as np
from PIL import Image, ImageOps

out = open(sys.argv[1]).read().strip()
y, x = np.mgrid[0:5, 0:7]
base = Image.fromarray(np.dstack([x * 36, y * 60, (x * y * 9) % 256]).astype(np.uint8), "RGB")
manifest = []

def reference(name):
    opened = Image.open(os.path.join(out, name))
    # Pillow turns a TIFF upright while loading it; the others by exif_transpose.
    upright = (opened if name.endswith(".tiff") else ImageOps.exif_transpose(opened)).convert("RGBA")
    open(os.path.join(out, name + ".rgba"), "wb").write(upright.tobytes())
    manifest.append("%s %d %d" % (name, upright.width, upright.height))

base.save(os.path.join(out, "base.jpg"), quality=90)
# One exiftool run writes all eight copies.
commands = []
for n in range(1, 9):
    commands += ["-n", "-Orientation=%d" % n, "-o", os.path.join(out, "jpeg-orientation-%d.jpg" % n),
                 os.path.join(out, "base.jpg"), "-execute"]
open(os.path.join(out, "exiftool.args"), "w").write("\n".join(commands) + "\n")
subprocess.run(["exiftool", "-@", os.path.join(out, "exiftool.args")], check=True, stdout=subprocess.DEVNULL)
for n in range(1, 9):
    reference("jpeg-orientation-%d.jpg" % n)
for n in (3, 6, 7):
    exif = Image.Exif()
    exif[0x0112] = n
    for fmt, ext, options in (("PNG", "png", {}), ("WEBP", "webp", {"lossless": True})):
        name = "%s-orientation-%d.%s" % (fmt.lower(), n, ext)
        base.save(os.path.join(out, name), format=fmt, exif=exif.tobytes(), **options)
        reference(name)
    name = "tiff-orientation-%d.tiff" % n
    base.save(os.path.join(out, name), format="TIFF", tiffinfo={274: n})
    reference(name)
print("\n".join(manifest))
)py";

}  // namespace zelto::images::testing
