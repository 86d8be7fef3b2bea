#include "runner/src/state/files/image_size.hpp"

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

}  // namespace

std::optional<PixelSize> sniff_image_size(std::string_view data) {
  if (data.size() >= 24 && data.starts_with("\x89PNG")) return PixelSize{big_endian32(data, 16), big_endian32(data, 20)};
  if (data.size() >= 10 && data.starts_with("GIF8")) return PixelSize{little_endian16(data, 6), little_endian16(data, 8)};
  if (data.size() > 29 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP" && data.substr(12, 4) == "VP8X") {
    return PixelSize{1 + little_endian24(data, 24), 1 + little_endian24(data, 27)};
  }
  if (data.size() >= 12 && data.starts_with("\xFF\xD8")) return jpeg_size(data);
  return std::nullopt;
}

}  // namespace zelto::files
