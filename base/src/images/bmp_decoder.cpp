// BMP, ours: every header size from the OS/2 core header (12 bytes) to V5
// (124); 1, 2, 4, 8, 16, 24 and 32 bits per pixel; RLE4 and RLE8; bit-field
// masks; bottom-up and top-down rows. Also the bitmaps inside ICO files.
#include <bit>
#include <cstring>

#include "base/src/images/decoders.hpp"
#include "base/src/images/little_endian.hpp"

namespace zelto::images {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;


// One channel's mask: where its bits sit and how to widen them to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // A zero mask leaves `bits` at 0, which read turns into 0 and the alpha checks take as no alpha
  // channel. 0x7C00 gives shift 10 and bits 5.
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  std::uint8_t read(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t value = (pixel & mask) >> shift;
    // Wider channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    // Scales so that the largest value reaches 255: for 5 bits, 31 gives 255 and 16 gives 16 × 255
    // / 31 = 131, rounded down.
    return static_cast<std::uint8_t>(value * 255 / ((1u << bits) - 1));
  }
};

// Fields stand in the byte order of a palette entry, which read_info fills by position; the
// default is black.
struct Bgr {
  std::uint8_t blue = 0, green = 0, red = 0;
};

// What read_info learns from the header and the two pixel readers work from. The colour masks are
// set for 16 and 32 bits per pixel, the palette for 8 and fewer.
struct BmpInfo {
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows, always positive
  bool top_down = false;
  std::uint32_t bits = 0;
  std::uint32_t compression = kRgb;
  Channel red, green, blue, alpha;
  std::vector<Bgr> palette;
  std::size_t header_end = 0;  // just past the header, masks and palette
};

// Reads the info header that starts at `at`. `icon` marks an ICO bitmap,
// whose height counts the AND mask too.
Result<BmpInfo> read_info(std::string_view bytes, std::size_t at, bool icon) {
  if (bytes.size() < at + 4) return unreadable("the file ends inside the BMP header");
  const std::uint32_t header_size = u32_at(bytes, at);
  if (header_size != 12 && header_size < 40) return unreadable("the BMP header has an unknown size");
  if (bytes.size() - at < header_size) return unreadable("the file ends inside the BMP header");
  BmpInfo info;
  std::int64_t height = 0;
  if (header_size == 12) {
    info.width = u16_at(bytes, at + 4);
    height = u16_at(bytes, at + 6);
    info.bits = u16_at(bytes, at + 10);
  } else {
    // Sides are signed 32-bit here, held in 64 bits so that a height of -2^31 can be negated
    // below.
    info.width = static_cast<std::int32_t>(u32_at(bytes, at + 4));
    height = static_cast<std::int32_t>(u32_at(bytes, at + 8));
    info.bits = u16_at(bytes, at + 14);
    info.compression = u32_at(bytes, at + 16);
  }
  // Halved before the tests below, so an icon height of 64 means 32 rows, and a height of 1 ends
  // up as 0 and is refused.
  if (icon) height /= 2;
  info.top_down = height < 0;
  info.height = height < 0 ? -height : height;
  if (info.width <= 0 || info.height == 0) return unreadable("the image has no pixels");

  std::size_t next = at + header_size;
  // The OS/2 2.x header reuses these numbers for Huffman and RLE24.
  if (header_size == 64 && info.compression != kRgb && info.compression != kRle8 && info.compression != kRle4)
    return unreadable("OS/2 BMP compression is not supported");
  if (info.compression == kBitFields || info.compression == kAlphaBitFields) {
    if (info.bits != 16 && info.bits != 32) return unreadable("bit fields need 16 or 32 bits per pixel");
    const bool with_alpha = info.compression == kAlphaBitFields || header_size >= 56;
    // The masks start at byte 40 in both layouts: right after a 40-byte header, or inside a V4 or
    // V5 header. Only in the first do they push `next` on.
    std::size_t masks_at = at + 40;
    if (header_size == 40) {  // the masks follow the header
      const std::size_t count = info.compression == kAlphaBitFields ? 4 : 3;
      if (bytes.size() < next + 4 * count) return unreadable("the file ends inside the BMP header");
      next += 4 * count;
    }
    info.red = Channel(u32_at(bytes, masks_at));
    info.green = Channel(u32_at(bytes, masks_at + 4));
    info.blue = Channel(u32_at(bytes, masks_at + 8));
    if (with_alpha) info.alpha = Channel(u32_at(bytes, masks_at + 12));
  } else if (info.compression == kRgb && info.bits == 16) {
    // Without masks, 16 bits hold five each of red, green and blue, and the top bit is unused.
    info.red = Channel(0x7C00), info.green = Channel(0x03E0), info.blue = Channel(0x001F);
  } else if (info.compression == kRgb && info.bits == 32) {
    info.red = Channel(0x00FF0000), info.green = Channel(0x0000FF00), info.blue = Channel(0x000000FF);
    // The fourth byte counts as alpha only in an icon; in a BMP file alpha keeps its zero mask and
    // the image comes out as RGB.
    if (icon) info.alpha = Channel(0xFF000000);
  } else if (info.compression == kRle8 && info.bits != 8) {
    return unreadable("RLE8 needs 8 bits per pixel");
  } else if (info.compression == kRle4 && info.bits != 4) {
    return unreadable("RLE4 needs 4 bits per pixel");
  } else if (info.compression != kRgb && info.compression != kRle8 && info.compression != kRle4) {
    return unreadable("this BMP compression is not supported");
  }
  // Must come before the palette code, which shifts by this depth: a depth of 0 or 200 stops here.
  switch (info.bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return unreadable("this BMP bit depth is not supported");
  }

  if (info.bits <= 8) {
    const std::size_t entry = header_size == 12 ? 3 : 4;
    std::size_t count = std::size_t{1} << info.bits;
    if (header_size != 12) {
      // The colours-used field can only shrink the table: at 8 bits, 16 gives 16 entries, while 0
      // or 300 leaves 256.
      const std::uint32_t used = u32_at(bytes, at + 32);
      if (used != 0 && used < count) count = used;
    }
    const std::size_t available = (bytes.size() - std::min(next, bytes.size())) / entry;
    // A table cut short by the end of the data is not an error here; put_index shows the missing
    // entries as black.
    count = std::min(count, available);
    info.palette.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t p = next + i * entry;
      info.palette[i] = {static_cast<std::uint8_t>(bytes[p]), static_cast<std::uint8_t>(bytes[p + 1]),
                         static_cast<std::uint8_t>(bytes[p + 2])};
    }
    next += count * entry;
  }
  // For an icon the pixels start here; decode_bmp takes its offset from the file header instead.
  info.header_end = next;
  return info;
}

// Bytes in a stored row, rounded up to a multiple of 4: 5 pixels of 24 bits are 120 bits, (120 +
// 31) / 32 = 4 words, 16 bytes.
std::size_t row_stride(std::int64_t width, std::uint32_t bits) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4);
}

// An index past the palette gives black, so damaged pixel data never reads outside the table.
void put_index(const BmpInfo& info, std::uint8_t* out, unsigned index, int channels) {
  const Bgr colour = index < info.palette.size() ? info.palette[index] : Bgr{};
  out[0] = colour.red, out[1] = colour.green, out[2] = colour.blue;
  if (channels == 4) out[3] = 255;
}

// The image row that stored row `stored` (0 = first in the file) lands on.
std::uint32_t image_row(const BmpInfo& info, std::int64_t stored) {
  return static_cast<std::uint32_t>(info.top_down ? stored : info.height - 1 - stored);
}

// Whether the uncompressed rows are all there.
bool holds_every_row(std::string_view pixels, const BmpInfo& info) {
  // Dividing avoids a product of stride and height that a false header could make overflow. The
  // stride is at least 4, as read_info refused zero widths and depths.
  return pixels.size() / row_stride(info.width, info.bits) >= static_cast<std::uint64_t>(info.height);
}

// Has no length tests of its own: decode_pixels calls it only after holds_every_row has passed.
Status read_uncompressed(std::string_view pixels, const BmpInfo& info, Image& image) {
  const std::size_t stride = row_stride(info.width, info.bits);
  const int channels = image.channels;
  for (std::int64_t stored = 0; stored < info.height; ++stored) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(pixels.data()) + stride * static_cast<std::size_t>(stored);
    std::uint8_t* out = image.row(image_row(info, stored));
    for (std::int64_t x = 0; x < info.width; ++x, out += channels) {
      switch (info.bits) {
        case 1: case 2: case 4: case 8: {
          const std::size_t bit = static_cast<std::size_t>(x) * info.bits;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte
          // 1, shift 8 - 4 - 4 = 0, the low half.
          const unsigned index = (in[bit / 8] >> (8 - info.bits - bit % 8)) & ((1u << info.bits) - 1);
          put_index(info, out, index, channels);
          break;
        }
        case 24: {
          const std::uint8_t* p = in + 3 * x;
          out[0] = p[2], out[1] = p[1], out[2] = p[0];
          if (channels == 4) out[3] = 255;
          break;
        }
        default: {
          std::uint32_t pixel = 0;
          const std::uint8_t* p = in + (info.bits / 8) * x;
          for (std::uint32_t b = 0; b < info.bits / 8; ++b) pixel |= static_cast<std::uint32_t>(p[b]) << (8 * b);
          out[0] = info.red.read(pixel), out[1] = info.green.read(pixel), out[2] = info.blue.read(pixel);
          if (channels == 4) out[3] = info.alpha.read(pixel);
        }
      }
    }
  }
  return ok_status();
}

// Run-length data: pixels it skips keep palette index 0.
Status read_run_length(std::string_view data, const BmpInfo& info, Image& image) {
  const int channels = image.channels;
  // Done for the whole image first, since a move, an early end of line or an end of bitmap can
  // leave pixels unset.
  for (std::int64_t stored = 0; stored < info.height; ++stored) {
    std::uint8_t* out = image.row(image_row(info, stored));
    for (std::int64_t x = 0; x < info.width; ++x) put_index(info, out + channels * x, 0, channels);
  }
  const bool four = info.compression == kRle4;
  std::int64_t x = 0, stored = 0;
  std::size_t at = 0;
  const auto put = [&](unsigned index) {
    // Pixels past the right edge are dropped but still counted in x; a run never wraps to the next
    // row.
    if (x < info.width && stored < info.height) put_index(info, image.row(image_row(info, stored)) + channels * x, index, channels);
    ++x;
  };
  while (stored < info.height) {
    if (data.size() - at < 2) return unreadable("the pixel data ends early");
    const unsigned count = static_cast<unsigned char>(data[at]), value = static_cast<unsigned char>(data[at + 1]);
    at += 2;
    if (count > 0) {
      // A run in RLE4 alternates two colours: count 5 with value 0x34 gives 3, 4, 3, 4, 3.
      for (unsigned i = 0; i < count; ++i) put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0, ++stored;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // move right and up
      if (data.size() - at < 2) return unreadable("the pixel data ends early");
      x += static_cast<unsigned char>(data[at]);
      stored += static_cast<unsigned char>(data[at + 1]);
      at += 2;
    } else {  // `value` literal pixels, padded to a 16-bit boundary
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      // Five RLE4 pixels take 3 bytes, padded to 4; three RLE8 pixels take 3, also padded to 4.
      const std::size_t padded = (bytes + 1) / 2 * 2;
      if (data.size() - at < bytes) return unreadable("the pixel data ends early");
      for (unsigned i = 0; i < value; ++i) {
        const auto byte = static_cast<unsigned char>(data[at + (four ? i / 2 : i)]);
        put(four ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
      }
      // A missing pad byte at the very end is let through, and `at` stays within the data so the
      // subtractions above cannot wrap.
      at += std::min(padded, data.size() - at);
    }
  }
  return ok_status();
}

Result<Image> decode_pixels(std::string_view bytes, std::size_t pixels_at, const BmpInfo& info) {
  const bool alpha = info.alpha.bits > 0;
  // Comes before the narrowing casts and the allocation below, which rely on sides within the
  // limit.
  ZELTO_TRY_STATUS(check_decoded_size(static_cast<std::uint64_t>(info.width), static_cast<std::uint64_t>(info.height),
                                      alpha ? 4 : 3));
  if (pixels_at > bytes.size()) return unreadable("the pixel data ends early");
  const std::string_view pixels = bytes.substr(pixels_at);
  // Run-length data has no size that follows from the header, so its reader checks the length as
  // it goes.
  const bool run_length = info.compression == kRle8 || info.compression == kRle4;
  // Checked before the pixels are allocated: a damaged header may claim
  // far more rows than the file holds.
  if (!run_length && !holds_every_row(pixels, info)) return unreadable("the pixel data ends early");
  Image image = Image::blank(static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height),
                             alpha ? 4 : 3);
  ZELTO_TRY_STATUS(run_length ? read_run_length(pixels, info, image) : read_uncompressed(pixels, info, image));
  return image;
}

}  // namespace

Result<DecodedImage> decode_bmp(std::string_view bytes) {
  if (bytes.size() < 14 || bytes.substr(0, 2) != "BM") return unreadable("the BMP file header is missing");
  const auto info = read_info(bytes, 14, false);
  if (!info) return info.error();
  auto image = decode_pixels(bytes, u32_at(bytes, 10), *info);
  if (!image) return std::move(image).error();
  return DecodedImage{std::move(*image), Orientation::identity};
}

Result<Image> decode_icon_dib(std::string_view bytes) {
  const auto info = read_info(bytes, 0, true);
  if (!info) return info.error();
  if (info->compression != kRgb && info->compression != kBitFields)
    return unreadable("a compressed icon bitmap is not supported");
  // A 32-bit entry with an alpha channel keeps it; any other takes its
  // alpha from the mask.
  const bool own_alpha = info->alpha.bits > 0;
  BmpInfo colour = *info;
  if (!own_alpha) colour.alpha = Channel(0xFF000000);  // makes room for the mask's alpha
  // Has to succeed before the mask offset is worked out: it shows that stride × height fits in the
  // data.
  auto image = decode_pixels(bytes, info->header_end, colour);
  if (!image) return std::move(image).error();
  if (own_alpha) return image;
  // The AND mask follows the colour rows: a set bit makes the pixel clear.
  const std::size_t mask_at = info->header_end + row_stride(info->width, info->bits) * static_cast<std::size_t>(info->height);
  const std::size_t mask_stride = row_stride(info->width, 1);
  // With the mask absent or cut short, has_mask is false and every pixel becomes opaque.
  const bool has_mask = mask_at <= bytes.size() && (bytes.size() - mask_at) / mask_stride >= static_cast<std::size_t>(info->height);
  for (std::int64_t stored = 0; stored < info->height; ++stored) {
    std::uint8_t* out = image->row(image_row(*info, stored));
    for (std::int64_t x = 0; x < info->width; ++x) {
      bool clear = false;
      if (has_mask) {
        // Leftmost pixel in the highest bit: x = 10 is byte 1, bit 7 - 2 = 5.
        const auto byte = static_cast<unsigned char>(bytes[mask_at + mask_stride * stored + x / 8]);
        clear = (byte >> (7 - x % 8)) & 1;
      }
      out[4 * x + 3] = clear ? 0 : 255;
    }
  }
  return image;
}

}  // namespace zelto::images
