// The Python script that makes the decoder fixtures with Pillow and
// ImageMagick, and Pillow's decode of each as the reference: it writes
// {name} and {name}.rgba (Pillow's pixels as RGBA) into the folder named in
// its input file and prints one line "{name} {width} {height}" per fixture.
// Hand-built files (RLE and bit-field BMPs, ICO entries with AND masks) are
// assembled byte by byte and still judged by Pillow.
#pragma once

#include <string_view>

namespace zelto::images::testing {

// The manifest is printed last, so a failure midway leaves no fixture lines. BMP rows are packed
// in reverse because the format stores them bottom-up, except where the height is negative (-6),
// and are padded to 4 bytes: 13 pixels of 4 bits take (52 + 31) // 32 * 4 = 8 bytes. An icon's
// header gives twice its height, since the mask rows follow the colour rows. For 16-bit samples
// the reference keeps the high byte, so 6570 becomes 25; a decoder that rounds instead would
// differ. The animated WebP is made only where Pillow supports it.
inline constexpr std::string_view kDecoderFixturesScript = R"py(import io, os, struct, subprocess, sys, zlib
import numpy as np
from PIL import Image, ImageOps, features

out = open(sys.argv[1]).read().strip()
manifest = []
rng = np.random.default_rng(7)
CONVERT = "/usr/bin/convert"

def gradient(w, h, alpha=False):
    y, x = np.mgrid[0:h, 0:w]
    r = (x * 255 // max(w - 1, 1)).astype(np.uint8)
    g = (y * 255 // max(h - 1, 1)).astype(np.uint8)
    b = ((x * 7 + y * 13) % 256).astype(np.uint8)
    planes = [r, g, b]
    if alpha:
        planes.append(((x + y) * 255 // max(w + h - 2, 1)).astype(np.uint8))
    return Image.fromarray(np.dstack(planes), "RGBA" if alpha else "RGB")

def reference(name, im):
    rgba = im.convert("RGBA")
    open(os.path.join(out, name + ".rgba"), "wb").write(rgba.tobytes())
    manifest.append("%s %d %d" % (name, rgba.width, rgba.height))

def save(name, data):
    open(os.path.join(out, name), "wb").write(data)

def pillow(name, im, **options):
    buffer = io.BytesIO()
    im.save(buffer, **options)
    save(name, buffer.getvalue())
    reference(name, Image.open(io.BytesIO(buffer.getvalue())))

def magick(name, source, *arguments, target=None):
    src = os.path.join(out, name + ".src.png")
    source.save(src)
    dst = os.path.join(out, name)
    subprocess.run([CONVERT, src, *arguments, target or dst], check=True)
    if target: os.replace(target.split(":", 1)[1], dst) if ":" in target else None
    os.remove(src)
    reference(name, Image.open(dst))

def from_raw16(name, w, h, planes, magick_format, mode, *extra):
    # 16-bit samples written by ImageMagick; the reference keeps each high byte.
    raw = os.path.join(out, name + ".raw")
    planes.astype(">u2").tofile(raw)
    kind = {"RGB": "rgb", "RGBA": "rgba", "L": "gray"}[mode]
    dst = os.path.join(out, name)
    subprocess.run([CONVERT, "-size", "%dx%d" % (w, h), "-depth", "16", "-endian", "MSB", kind + ":" + raw,
                    *extra, magick_format + ":" + dst], check=True)
    os.remove(raw)
    high = (planes >> 8).astype(np.uint8)
    if mode == "L":
        high = np.dstack([high, high, high])
    reference_image = Image.fromarray(high, "RGBA" if mode == "RGBA" else "RGB")
    # Pillow must agree that these are the samples it reads.
    opened = Image.open(dst)
    if opened.mode in ("RGB", "RGBA"):
        assert opened.convert("RGBA").tobytes() == reference_image.convert("RGBA").tobytes(), name
    else:
        assert (np.asarray(opened).astype(np.uint32) >> 8 == (planes >> 8)).all(), name
    open(os.path.join(out, name + ".rgba"), "wb").write(reference_image.convert("RGBA").tobytes())
    manifest.append("%s %d %d" % (name, w, h))

# --- BMP ---------------------------------------------------------------------
def bmp_file(info, palette, pixels):
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels

def info_header(w, h, bits, compression, size_image=0, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, size_image, 2835, 2835, colours, 0)

def pack_rows(rows, bits, w):
    stride = (w * bits + 31) // 32 * 4
    data = b""
    for row in rows:
        acc, n, line = 0, 0, bytearray()
        for v in row:
            acc = (acc << bits) | v; n += bits
            while n >= 8:
                n -= 8; line.append((acc >> n) & 0xFF)
        if n: line.append((acc << (8 - n)) & 0xFF)
        data += bytes(line) + b"\0" * (stride - len(line))
    return data

def indexed_rows(w, h, colours):
    return [[(x * 3 + y * 5) % colours for x in range(w)] for y in range(h)]

def palette_bytes(count):
    return b"".join(bytes([(i * 37) % 256, (i * 91) % 256, (i * 53) % 256, 0]) for i in range(count))

def rle8_runs(row, x):
    data = bytearray()
    while x < len(row):
        run = 1
        while x + run < len(row) and row[x + run] == row[x] and run < 255: run += 1
        if run >= 3 or len(row) - x < 3:
            data += bytes([run, row[x]]); x += run
        else:
            n = min(len(row) - x, 5)
            data += bytes([0, n]) + bytes(row[x:x + n]) + (b"\0" if n % 2 else b""); x += n
    return data

def rle8(rows):
    # Encoded and literal runs. Deltas are left to a test of their own:
    # Pillow 9.4 misreads them.
    return b"".join(rle8_runs(row, 0) + b"\0\0" for row in rows) + b"\0\1"

def rle4(rows):
    data = bytearray()
    for row in rows:
        x = 0
        while x < len(row):
            if x + 4 <= len(row):
                # literal of 4 nibbles
                data += bytes([0, 4, row[x] << 4 | row[x + 1], row[x + 2] << 4 | row[x + 3]]); x += 4
            else:
                data += bytes([len(row) - x, row[x] << 4 | (row[x + 1] if x + 1 < len(row) else 0)]); x = len(row)
        data += b"\0\0"
    return bytes(data + b"\0\1")

def add_bmp(name, data):
    save(name, data)
    reference(name, Image.open(io.BytesIO(data)))

w, h = 13, 7
rows = indexed_rows(w, h, 2)
add_bmp("bmp-1bit.bmp", bmp_file(info_header(w, h, 1, 0, colours=2), palette_bytes(2), pack_rows(rows[::-1], 1, w)))
rows = indexed_rows(w, h, 16)
add_bmp("bmp-4bit.bmp", bmp_file(info_header(w, h, 4, 0), palette_bytes(16), pack_rows(rows[::-1], 4, w)))
rows = indexed_rows(w, h, 200)
add_bmp("bmp-8bit.bmp", bmp_file(info_header(w, h, 8, 0, colours=200), palette_bytes(200), pack_rows(rows[::-1], 8, w)))
rows = indexed_rows(17, 9, 16)
add_bmp("bmp-rle4.bmp", bmp_file(info_header(17, 9, 4, 2), palette_bytes(16), rle4(rows[::-1])))
rows = [[(x // 4 + y) % 7 for x in range(19)] for y in range(8)]
add_bmp("bmp-rle8.bmp", bmp_file(info_header(19, 8, 8, 1), palette_bytes(256), rle8(rows[::-1])))
pillow("bmp-24bit.bmp", gradient(21, 11), format="BMP")
top = gradient(10, 6)
pixels = b"".join(top.tobytes()[y * 30:(y + 1) * 30][::-1][::-1] for y in range(6))
bgr = np.asarray(top)[:, :, ::-1].copy()
body = b"".join(bgr[y].tobytes() + b"\0\0" for y in range(6))
add_bmp("bmp-top-down.bmp", bmp_file(info_header(10, -6, 24, 0), b"", body))
px16 = np.asarray(gradient(9, 5)).astype(np.uint32)
def pack16(r, g, b, rbits, gbits, bbits):
    return (r >> (8 - rbits)) << (gbits + bbits) | (g >> (8 - gbits)) << bbits | (b >> (8 - bbits))
v555 = pack16(px16[:, :, 0], px16[:, :, 1], px16[:, :, 2], 5, 5, 5)
body = b"".join(v555[y].astype("<u2").tobytes() + b"\0\0" for y in range(5)[::-1])
add_bmp("bmp-16bit-555.bmp", bmp_file(info_header(9, 5, 16, 0), b"", body))
v565 = pack16(px16[:, :, 0], px16[:, :, 1], px16[:, :, 2], 5, 6, 5)
body = b"".join(v565[y].astype("<u2").tobytes() + b"\0\0" for y in range(5)[::-1])
masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
add_bmp("bmp-bitfields-565.bmp", bmp_file(info_header(9, 5, 16, 3), masks, body))
rgba = np.asarray(gradient(8, 4, alpha=True)).astype(np.uint32)
v8888 = rgba[:, :, 3] << 24 | rgba[:, :, 0] << 16 | rgba[:, :, 1] << 8 | rgba[:, :, 2]
body = b"".join(v8888[y].astype("<u4").tobytes() for y in range(4)[::-1])
v5 = struct.pack("<IiiHHIIiiII", 124, 8, 4, 1, 32, 3, len(body), 2835, 2835, 0, 0)
v5 += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000) + b"sRGB" + b"\0" * (124 - 60)
add_bmp("bmp-32bit-v5-alpha.bmp", bmp_file(v5, b"", body))
xrgb = rgba[:, :, 0] << 16 | rgba[:, :, 1] << 8 | rgba[:, :, 2]
body = b"".join(xrgb[y].astype("<u4").tobytes() for y in range(4)[::-1])
add_bmp("bmp-32bit.bmp", bmp_file(info_header(8, 4, 32, 0), b"", body))
core = struct.pack("<IHHHH", 12, w, h, 1, 8)
rows = indexed_rows(w, h, 256)
pal3 = b"".join(bytes([(i * 37) % 256, (i * 91) % 256, (i * 53) % 256]) for i in range(256))
add_bmp("bmp-os2-core.bmp", bmp_file(core, pal3, pack_rows(rows[::-1], 8, w)))

# --- ICO ---------------------------------------------------------------------
def ico(entries):
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory, blobs = b"", b""
    for (ew, eh, bits, blob) in entries:
        directory += struct.pack("<BBBBHHII", ew % 256, eh % 256, 0, 0, 1, bits, len(blob), offset + len(blobs))
        blobs += blob
    return head + directory + blobs

def dib_entry(im, bits):
    w, h = im.size
    a = np.asarray(im.convert("RGBA"))
    if bits == 32:
        bgra = a[:, :, [2, 1, 0, 3]]
        colour = b"".join(bgra[y].tobytes() for y in range(h)[::-1])
        palette = b""
    else:
        bgr = a[:, :, [2, 1, 0]]
        stride = (w * 3 + 3) // 4 * 4
        colour = b"".join(bgr[y].tobytes() + b"\0" * (stride - 3 * w) for y in range(h)[::-1])
        palette = b""
    mask_rows = [[1 if a[y, x, 3] < 128 else 0 for x in range(w)] for y in range(h)]
    mask = pack_rows(mask_rows[::-1], 1, w)
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, bits, 0, 0, 0, 0, 0, 0)
    return header + palette + colour + mask

icon = gradient(16, 16, alpha=True)
small = gradient(8, 8, alpha=True)
data = ico([(8, 8, 24, dib_entry(small, 24)), (16, 16, 24, dib_entry(icon, 24))])
save("ico-dib-and-mask.ico", data); reference("ico-dib-and-mask.ico", Image.open(io.BytesIO(data)))
data = ico([(16, 16, 32, dib_entry(icon, 32)), (8, 8, 32, dib_entry(small, 32))])
save("ico-dib-32.ico", data); reference("ico-dib-32.ico", Image.open(io.BytesIO(data)))
png_blob = io.BytesIO(); gradient(24, 24, alpha=True).save(png_blob, format="PNG")
data = ico([(16, 16, 32, dib_entry(icon, 32)), (24, 24, 32, png_blob.getvalue())])
save("ico-png.ico", data); reference("ico-png.ico", Image.open(io.BytesIO(data)))

# --- GIF ---------------------------------------------------------------------
pal = gradient(20, 12).quantize(colors=64)
pillow("gif-still.gif", pal, format="GIF")
frames = [gradient(20, 12).quantize(colors=32), gradient(20, 12).rotate(180).quantize(colors=32)]
pillow("gif-animated.gif", frames[0], format="GIF", save_all=True, append_images=frames[1:], duration=100, loop=0)
clear = gradient(20, 12).quantize(colors=16)
pillow("gif-transparent.gif", clear, format="GIF", transparency=3)

# --- TIFF --------------------------------------------------------------------
pillow("tiff-rgb.tiff", gradient(23, 9), format="TIFF")
pillow("tiff-rgb-lzw.tiff", gradient(23, 9), format="TIFF", compression="tiff_lzw")
pillow("tiff-rgba-deflate.tiff", gradient(23, 9, alpha=True), format="TIFF", compression="tiff_adobe_deflate")
pillow("tiff-palette.tiff", gradient(23, 9).quantize(colors=40), format="TIFF")
pillow("tiff-grey.tiff", gradient(23, 9).convert("L"), format="TIFF")
pillow("tiff-bilevel.tiff", gradient(23, 9).convert("1"), format="TIFF")
pillow("tiff-multipage.tiff", gradient(11, 7), format="TIFF", save_all=True, append_images=[gradient(5, 5)])
y, x = np.mgrid[0:6, 0:10]
planes16 = np.dstack([x * 6553 + 17, y * 10000 + 255, (x * y * 997) % 65536]).astype(np.uint32)
from_raw16("tiff-16bit.tiff", 10, 6, planes16, "TIFF", "RGB")

# --- PNG ---------------------------------------------------------------------
pal = gradient(15, 10).quantize(colors=20)
pillow("png-palette-trns.png", pal, format="PNG", transparency=bytes([0, 128, 255] + [255] * 17))
la = gradient(15, 10, alpha=True).convert("LA")
pillow("png-grey-alpha.png", la, format="PNG")
pillow("png-grey-1bit.png", gradient(15, 10).convert("1"), format="PNG")
pillow("png-grey-trns.png", gradient(15, 10).convert("L"), format="PNG", transparency=64)
from_raw16("png-16bit.png", 10, 6, planes16, "PNG48", "RGB")
planes16a = np.dstack([planes16, (x * 5000 + y * 300).astype(np.uint32)])
from_raw16("png-16bit-alpha.png", 10, 6, planes16a, "PNG64", "RGBA")
from_raw16("png-16bit-grey.png", 10, 6, planes16[:, :, 0], "PNG", "L", "-define", "png:bit-depth=16",
           "-define", "png:color-type=0")
magick("png-interlaced.png", gradient(31, 17, alpha=True), "-interlace", "PNG")

# --- WebP --------------------------------------------------------------------
pillow("webp-lossless.webp", gradient(19, 13, alpha=True), format="WEBP", lossless=True)
pillow("webp-lossy.webp", gradient(19, 13), format="WEBP", quality=70)
pillow("webp-lossy-alpha.webp", gradient(19, 13, alpha=True), format="WEBP", quality=70)
if features.check("webp_anim"):
    pillow("webp-animated.webp", gradient(19, 13), format="WEBP", save_all=True,
           append_images=[gradient(19, 13).rotate(180)], duration=100, lossless=True)

# --- JPEG --------------------------------------------------------------------
pillow("jpeg-colour.jpg", gradient(33, 17), format="JPEG", quality=85)
pillow("jpeg-grey.jpg", gradient(33, 17).convert("L"), format="JPEG", quality=85)
pillow("jpeg-progressive.jpg", gradient(33, 17), format="JPEG", quality=85, progressive=True)

print("\n".join(manifest))
)py";

}  // namespace zelto::images::testing
