/*
 * Finds how a stored image has to be turned and lays its pixels out again upright. For a JPEG,
 * jpeg_exif_orientation walks the segments to the EXIF block and hands it to
 * exif_block_orientation, which searches the first TIFF directory for the orientation tag. Damaged
 * or missing metadata ends in the identity, not in an error. apply_orientation is a separate step
 * that takes the value found.
 */
#include "base/src/images/exif_orientation.hpp"

#include <cstring>

namespace zelto::images {
namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kShortType = 3;

// Every read is bounds-checked and gives nullopt outside `bytes`, so offsets from the file can be
// used untested.
struct TiffReader {
  std::string_view bytes;
  bool big_endian = false;

  std::optional<std::uint32_t> u16(std::size_t at) const {
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(bytes[at]), b1 = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    // The upper half comes first only in big-endian data: 08 00 00 00 read as little-endian has
    // high 0 and low 8, giving 8.
    auto high = u16(big_endian ? at : at + 2), low = u16(big_endian ? at + 2 : at);
    if (!high || !low) return std::nullopt;
    return *high << 16 | *low;
  }
};

}  // namespace

// The range is tested before the cast, since the enum has 8 bits: 257 would turn into 1.
Orientation orientation_from_value(std::uint32_t value) {
  return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : Orientation::identity;
}

Orientation exif_block_orientation(std::string_view block) {
  // Offsets in the block count from the byte-order mark, so the prefix has to go first.
  if (block.substr(0, 6) == std::string_view("Exif\0\0", 6)) block.remove_prefix(6);
  TiffReader reader{block};
  if (block.substr(0, 4) == std::string_view("MM\0*", 4)) {
    reader.big_endian = true;
  } else if (block.substr(0, 4) != std::string_view("II*\0", 4)) {
    return Orientation::identity;
  }
  const auto directory = reader.u32(4);
  if (!directory) return Orientation::identity;
  const auto count = reader.u16(*directory);
  if (!count) return Orientation::identity;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Entries of 12 bytes follow the 2-byte count: tag at 0, type at 2, value at 8.
    const std::size_t entry = static_cast<std::size_t>(*directory) + 2 + 12 * static_cast<std::size_t>(i);
    const auto tag = reader.u16(entry);
    if (!tag) break;
    if (*tag != kOrientationTag) continue;
    const auto type = reader.u16(entry + 2);
    const auto value = reader.u16(entry + 8);
    if (!type || *type != kShortType || !value) return Orientation::identity;
    return orientation_from_value(*value);
  }
  return Orientation::identity;
}

Orientation jpeg_exif_orientation(std::string_view jpeg) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size()) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return Orientation::identity;
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // Start of scan and end of image: no metadata follows.
    if (marker == 0xDA || marker == 0xD9) return Orientation::identity;
    const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    // The length counts its own two bytes, so less than 2 would make length - 2 wrap.
    if (length < 2) return Orientation::identity;
    const std::size_t body = at + 4;
    const std::size_t body_size = std::min(length - 2, jpeg.size() - std::min(body, jpeg.size()));
    if (marker == 0xE1) {
      const std::string_view segment = jpeg.substr(body, body_size);
      // APP1 also carries other data, such as XMP; those segments are passed over.
      if (segment.substr(0, 6) == std::string_view("Exif\0\0", 6)) return exif_block_orientation(segment);
    }
    // The 2 is the marker: with length 16 at 20, the next segment starts at 38.
    at += 2 + length;
  }
  return Orientation::identity;
}

bool swaps_sides(Orientation orientation) {
  switch (orientation) {
    case Orientation::transpose:
    case Orientation::rotate_90_cw:
    case Orientation::transverse:
    case Orientation::rotate_270_cw: return true;
    default: return false;
  }
}

Image apply_orientation(Image image, Orientation orientation) {
  if (orientation == Orientation::identity) return image;
  const std::uint32_t w = image.width, h = image.height;
  const bool swapped = swaps_sides(orientation);
  Image out = Image::blank(swapped ? h : w, swapped ? w : h, image.channels);
  const std::size_t channels = image.channels;
  // For each output pixel (x, y), the stored pixel it shows.
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::uint8_t* to = out.row(y);
    for (std::uint32_t x = 0; x < out.width; ++x, to += channels) {
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case Orientation::identity: break;
        case Orientation::flip_horizontal: sx = w - 1 - x; break;
        case Orientation::rotate_180: sx = w - 1 - x, sy = h - 1 - y; break;
        case Orientation::flip_vertical: sy = h - 1 - y; break;
        case Orientation::transpose: sx = y, sy = x; break;
        // In a 3 × 2 image, output (0, 0) shows stored (0, 1), the bottom left, which a clockwise
        // turn brings to the top left.
        case Orientation::rotate_90_cw: sx = y, sy = h - 1 - x; break;
        case Orientation::transverse: sx = w - 1 - y, sy = h - 1 - x; break;
        case Orientation::rotate_270_cw: sx = w - 1 - y, sy = x; break;
      }
      std::memcpy(to, image.row(sy) + static_cast<std::size_t>(sx) * channels, channels);
    }
  }
  return out;
}

}  // namespace zelto::images
