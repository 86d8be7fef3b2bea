// TIFF through libtiff, first page only. Plain layouts (strips of 8- or
// 16-bit grey, RGB or palette samples, and sub-byte grey and palette) are
// read scanline by scanline so 16-bit samples keep their high byte; any
// other layout goes through libtiff's RGBA reader with its own turning
// switched off, since the orientation is applied once, by the caller.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/src/images/decoders.hpp"

namespace zelto::images {
namespace {

// What the libtiff callbacks share through their handle: the caller's bytes, which it does not
// own, and the read position.
struct TiffSource {
  std::string_view bytes;
  toff_t at = 0;
  std::string error;  // the first error libtiff reported
};

// Copies what is left when fewer than `count` bytes remain, and returns 0 at or past the end, so
// the subtraction cannot wrap.
tmsize_t read_proc(thandle_t handle, void* out, tmsize_t count) {
  auto* source = static_cast<TiffSource*>(handle);
  if (count <= 0 || source->at >= source->bytes.size()) return 0;
  const std::size_t taken = std::min<std::size_t>(static_cast<std::size_t>(count), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, taken);
  source->at += taken;
  return static_cast<tmsize_t>(taken);
}

// Required by the open call's signature; the file is opened for reading, so nothing is ever
// stored.
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }

// `toff_t` is unsigned, so a negative offset arrives as a huge number and the addition wraps round
// to the right position.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->at;
  if (whence == SEEK_END) base = source->bytes.size();
  source->at = base + offset;  // a position past the end reads nothing
  return source->at;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }

// Hands libtiff the caller's buffer as if it were a mapped file, letting it read without copying.
// The cast only satisfies the signature, and unmapping does nothing because the buffer belongs to
// the caller.
int map_proc(thandle_t handle, void** base, toff_t* size) {
  auto* source = static_cast<TiffSource*>(handle);
  *base = const_cast<char*>(source->bytes.data());
  *size = source->bytes.size();
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

// Keeps the first message only, cut to 511 characters, for `tiff_failure` to report.
int on_error(TIFF*, void* user_data, const char*, const char* format, va_list arguments) {
  auto* source = static_cast<TiffSource*>(user_data);
  if (source->error.empty()) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, arguments);
    source->error = message;
  }
  return 1;  // handled: nothing is printed
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct CloseTiff {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, CloseTiff>;

struct FreeOptions {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Prefers libtiff's own message; `fallback` serves when a call failed without reporting one.
Error tiff_failure(const TiffSource& source, std::string_view fallback) {
  return unreadable(source.error.empty() ? fallback : std::string_view(source.error));
}

// The initial values stand for absent tags. Width and height stay 0 when missing, which
// `decode_tiff` turns into an error.
struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t extra_count = 0;
  std::uint16_t extra_kind = EXTRASAMPLE_UNSPECIFIED;
  bool tiled = false;
};

Layout read_layout(TIFF* tiff) {
  Layout layout;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sample_format);
  // Without a photometric tag the sample count decides: three or more samples are taken as RGB,
  // fewer as grey with black at zero.
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
    layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  // The array belongs to libtiff, so the first kind is copied out rather than the pointer kept.
  std::uint16_t* kinds = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &layout.extra_count, &kinds) && layout.extra_count > 0)
    layout.extra_kind = kinds[0];
  layout.tiled = TIFFIsTiled(tiff) != 0;
  return layout;
}

// The colour samples before any extra ones: 1 for grey and palette, 3 for RGB.
int colour_samples(const Layout& layout) { return layout.photometric == PHOTOMETRIC_RGB ? 3 : 1; }

// An extra sample of unspecified kind is not alpha: a four-sample RGB file marked that way decodes
// to three channels and its fourth sample is ignored.
bool has_alpha(const Layout& layout) {
  return layout.samples > colour_samples(layout) &&
         (layout.extra_kind == EXTRASAMPLE_ASSOCALPHA || layout.extra_kind == EXTRASAMPLE_UNASSALPHA);
}

// Admits exactly the layouts that `read_direct` can unpack; anything added here needs handling
// there and in `direct_pixel_bytes`. Grey with a second sample must have at least 8 bits, and
// planar, tiled, signed or floating-point data is turned away.
bool reads_directly(const Layout& layout) {
  if (layout.tiled || layout.planar != PLANARCONFIG_CONTIG || layout.sample_format != SAMPLEFORMAT_UINT) return false;
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      return (layout.samples == 1 || layout.samples == 2) &&
             (layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8 || layout.bits == 16) &&
             (layout.samples == 1 || layout.bits >= 8);
    case PHOTOMETRIC_RGB: return (layout.samples == 3 || layout.samples == 4) && (layout.bits == 8 || layout.bits == 16);
    case PHOTOMETRIC_PALETTE:
      return layout.samples == 1 && (layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8);
    default: return false;
  }
}

// Bytes per pixel at the file's own depth, for the size check: 16-bit RGB with an extra sample
// counts 4 × 2 = 8. Palette images count as the RGB they expand to, and sub-byte grey as one byte.
std::uint64_t direct_pixel_bytes(const Layout& layout) {
  if (layout.photometric == PHOTOMETRIC_PALETTE) return 3;
  return static_cast<std::uint64_t>(layout.samples) * (layout.bits == 16 ? 2 : 1);
}

// Sample `index` of a scanline, as 8 bits (the high byte of 16-bit samples,
// sub-byte samples unscaled).
unsigned sample_at(const std::uint8_t* line, std::size_t index, unsigned bits) {
  if (bits == 8) return line[index];
  if (bits == 16) {
    std::uint16_t value;
    std::memcpy(&value, line + 2 * index, 2);  // libtiff gives native order
    return value >> 8;
  }
  // Sub-byte samples are packed from the high bit down. With 2 bits, index 5 starts at bit 10,
  // which is byte 1, bit 2; a shift of 8 - 2 - 2 = 4 and the mask 3 pick it out.
  const std::size_t bit = index * bits;
  return (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Divides alpha back out, rounding to nearest: colour 100 at alpha 128 gives 25564 / 128 = 199. A
// colour larger than its alpha would exceed 255 and is capped, and zero alpha gives black instead
// of a division by zero.
std::uint8_t unpremultiply(unsigned colour, unsigned alpha) {
  if (alpha == 0) return 0;
  const unsigned value = (colour * 255 + alpha / 2) / alpha;
  return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

// Unpacks one scanline at a time into RGB or RGBA, whatever the source layout. `layout` must have
// passed `reads_directly`, and the size check must come first because the whole image is allocated
// here.
Result<Image> read_direct(TIFF* tiff, const Layout& layout, TiffSource& source) {
  const bool alpha = has_alpha(layout);
  Image image = Image::blank(layout.width, layout.height, alpha ? 4 : 3);
  const int colours = colour_samples(layout);
  // The largest value `sample_at` can return, used to stretch grey to 0..255: with 4 bits it is
  // 15, so 5 becomes 5 × 255 / 15 = 85. For 16 bits it is 255, since only the high byte comes
  // back.
  const unsigned grey_max = layout.bits < 8 ? (1u << layout.bits) - 1 : 255;
  const bool white_is_zero = layout.photometric == PHOTOMETRIC_MINISWHITE;

  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  bool wide_colour_map = false;
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return tiff_failure(source, "the colour map is missing");
    // Old writers stored 8-bit values; a map with any value above 255 is 16-bit.
    for (std::size_t i = 0; i < (std::size_t{1} << layout.bits); ++i)
      wide_colour_map = wide_colour_map || red[i] > 255 || green[i] > 255 || blue[i] > 255;
  }
  // `index` has at most `bits` bits, so it stays within the entries scanned above. A 16-bit map
  // gives its high byte, 0x8000 becoming 128; an 8-bit map is used as it is.
  const auto map_entry = [&](const std::uint16_t* map, unsigned index) {
    return static_cast<std::uint8_t>(wide_colour_map ? map[index] >> 8 : map[index]);
  };

  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize64(tiff)));
  // Rows are requested in rising order, so libtiff can decode compressed strips straight through
  // without starting them again.
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return tiff_failure(source, "the image data is damaged");
    std::uint8_t* out = image.row(y);
    for (std::uint32_t x = 0; x < layout.width; ++x, out += image.channels) {
      // Counted in samples, not bytes: pixel 10 of a four-sample line starts at sample 40, with
      // its alpha at 43.
      const std::size_t first = static_cast<std::size_t>(x) * layout.samples;
      if (layout.photometric == PHOTOMETRIC_PALETTE) {
        const unsigned index = sample_at(line.data(), first, layout.bits);
        out[0] = map_entry(red, index), out[1] = map_entry(green, index), out[2] = map_entry(blue, index);
      } else if (colours == 1) {
        unsigned value = sample_at(line.data(), first, layout.bits);
        // Inverted before scaling, while the value is still in the range of `grey_max`.
        if (white_is_zero) value = grey_max - value;
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(value * 255 / grey_max);
      } else {
        for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(sample_at(line.data(), first + c, layout.bits));
      }
      if (!alpha) continue;
      const unsigned a = sample_at(line.data(), first + colours, layout.bits);
      out[3] = static_cast<std::uint8_t>(a);
      // Associated alpha means the stored colours are already multiplied by it, so that is undone
      // here; unassociated colours are kept as stored.
      if (layout.extra_kind == EXTRASAMPLE_ASSOCALPHA)
        for (int c = 0; c < 3; ++c) out[c] = unpremultiply(out[c], a);
    }
  }
  return image;
}

// libtiff's RGBA reader gives premultiplied RGBA whenever the file has alpha.
Result<Image> read_rgba(TIFF* tiff, TiffSource& source) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) return unreadable(message);
  TIFFRGBAImage reader;
  if (!TIFFRGBAImageBegin(&reader, tiff, 0, message)) return unreadable(message);
  // Rows in stored order, top first: the caller applies the orientation.
  reader.orientation = ORIENTATION_TOPLEFT;
  // Begin requests bottom-left by default. With both fields equal libtiff has nothing to flip.
  reader.req_orientation = ORIENTATION_TOPLEFT;
  const std::uint32_t width = reader.width, height = reader.height;
  const bool alpha = reader.alpha != 0;
  // Four bytes per pixel, the figure `decode_tiff` gave the size check for this path.
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  const int got = TIFFRGBAImageGet(&reader, raster.data(), width, height);
  // Must follow every successful Begin, so it runs before the result is examined.
  TIFFRGBAImageEnd(&reader);
  if (!got) return tiff_failure(source, "the image data is damaged");
  Image image = Image::blank(width, height, alpha ? 4 : 3);
  // One pointer walks the whole image, which relies on its rows lying back to back with no
  // padding.
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t pixel : raster) {
    const unsigned a = TIFFGetA(pixel);
    const unsigned rgb[3] = {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)};
    for (int c = 0; c < 3; ++c) out[c] = alpha ? unpremultiply(rgb[c], a) : static_cast<std::uint8_t>(rgb[c]);
    if (alpha) out[3] = static_cast<std::uint8_t>(a);
    out += image.channels;
  }
  return image;
}

}  // namespace

// Opens the bytes, reads the tags, checks the size, and only then picks a pixel reader. Both
// readers leave the rows in stored order, so the orientation is returned beside the image.
Result<DecodedImage> decode_tiff(std::string_view bytes) {
  // Declared before the options and the TIFF handle so that it is destroyed after them: both hold
  // its address, and closing may still call back.
  TiffSource source{bytes};
  std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
  if (!options) return unreadable("out of memory");
  // Stops a length claimed in a tag from making libtiff allocate more than a decoded image may
  // take.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
  TiffHandle tiff(TIFFClientOpenExt("image.tiff", "r", &source, read_proc, write_proc, seek_proc, close_proc,
                                    size_proc, map_proc, unmap_proc, options.get()));
  if (!tiff) return tiff_failure(source, "the file is not a valid TIFF");
  const Layout layout = read_layout(tiff.get());
  const bool direct = reads_directly(layout);
  // Has to precede both readers, which allocate by these dimensions.
  ZELTO_TRY_STATUS(check_decoded_size(layout.width, layout.height, direct ? direct_pixel_bytes(layout) : 4));
  if (layout.width == 0 || layout.height == 0) return unreadable("the image has no pixels");
  // Stays top-left, meaning no turn, when the file has no orientation tag.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
  Result<Image> image = direct ? read_direct(tiff.get(), layout, source) : read_rgba(tiff.get(), source);
  if (!image) return std::move(image).error();
  return DecodedImage{std::move(*image), orientation_from_value(orientation)};
}

}  // namespace zelto::images
