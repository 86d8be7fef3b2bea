#include "runner/src/state/files/image_size.hpp"

#include <zlib.h>

namespace zelto::files {
namespace {

std::uint32_t byte_at(std::string_view data, std::size_t at) { return static_cast<unsigned char>(data[at]); }

std::uint32_t big_endian16(std::string_view data, std::size_t at) { return byte_at(data, at) << 8 | byte_at(data, at + 1); }

std::uint32_t big_endian32(std::string_view data, std::size_t at) {
  return big_endian16(data, at) << 16 | big_endian16(data, at + 2);
}

std::uint32_t little_endian16(std::string_view data, std::size_t at) {
  return byte_at(data, at) | byte_at(data, at + 1) << 8;
}

std::uint32_t little_endian24(std::string_view data, std::size_t at) {
  return little_endian16(data, at) | byte_at(data, at + 2) << 16;
}

bool is_start_of_frame(std::uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<PixelSize> jpeg_size(std::string_view data) {
  std::size_t at = 2;
  // The frame header's fields lie up to 8 bytes past the 0xFF; a position
  // whose 9 bytes would reach the end stops the scan.
  while (at + 9 < data.size()) {
    if (byte_at(data, at) != 0xFF) {
      ++at;
      continue;
    }
    const std::uint32_t marker = byte_at(data, at + 1);
    if (is_start_of_frame(marker)) return PixelSize{big_endian16(data, at + 7), big_endian16(data, at + 5)};
    const std::uint32_t length = big_endian16(data, at + 2);
    at += length < 3 ? 4 : 2 + length;
  }
  return std::nullopt;
}

// The IHDR chunk as PNG decoders accept it: first, 13 bytes long, its CRC
// right, each side from 1 to 2^31 - 1 and a bit depth its colour type
// allows. Anything else after the signature names no size.
std::optional<PixelSize> png_size(std::string_view data) {
  constexpr std::size_t ihdr_end = 8 + 8 + 13 + 4;  // signature, length and type, fields, CRC
  if (data.size() < ihdr_end || data.substr(0, 8) != "\x89PNG\r\n\x1A\n") return std::nullopt;
  if (data.substr(8, 8) != std::string_view("\0\0\0\x0DIHDR", 8)) return std::nullopt;
  const auto* typed = reinterpret_cast<const Bytef*>(data.data() + 12);
  if (::crc32(::crc32(0, nullptr, 0), typed, 4 + 13) != big_endian32(data, 29)) return std::nullopt;
  const std::uint32_t width = big_endian32(data, 16);
  const std::uint32_t height = big_endian32(data, 20);
  constexpr std::uint32_t largest_side = 0x7FFFFFFF;
  if (width == 0 || height == 0 || width > largest_side || height > largest_side) return std::nullopt;
  const std::uint32_t depth = byte_at(data, 24);
  const std::uint32_t colour = byte_at(data, 25);
  const bool eight_or_sixteen = depth == 8 || depth == 16;
  const bool fits = colour == 0   ? depth == 1 || depth == 2 || depth == 4 || eight_or_sixteen
                    : colour == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                    : colour == 2 || colour == 4 || colour == 6 ? eight_or_sixteen
                                                                : false;
  if (!fits) return std::nullopt;
  return PixelSize{width, height};
}

// A size with a side of 0 is no image's.
std::optional<PixelSize> unless_empty(std::optional<PixelSize> size) {
  if (size && (size->width == 0 || size->height == 0)) return std::nullopt;
  return size;
}

}  // namespace

std::optional<PixelSize> sniff_image_size(std::string_view data) {
  if (data.starts_with("\x89PNG")) return png_size(data);
  if (data.size() >= 10 && data.starts_with("GIF8"))
    return unless_empty(PixelSize{little_endian16(data, 6), little_endian16(data, 8)});
  if (data.size() > 29 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP" && data.substr(12, 4) == "VP8X") {
    return PixelSize{1 + little_endian24(data, 24), 1 + little_endian24(data, 27)};
  }
  if (data.size() >= 12 && data.starts_with("\xFF\xD8")) return unless_empty(jpeg_size(data));
  return std::nullopt;
}

}  // namespace zelto::files
