// The pixel size an image file declares in its first bytes, read without
// decoding it: PNG, GIF, extended WebP and JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelto::files {

// How many leading bytes the sniffing is given: enough for a JPEG whose
// frame header follows a large EXIF segment and an ICC profile.
inline constexpr std::size_t image_size_head_bytes = 1 << 20;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// None for any other data, for the simple (VP8, VP8L) WebP forms, for a
// header cut short, and for a header the format's decoder would refuse (a
// side of 0; for PNG also an IHDR whose CRC, side or depth is wrong), so
// that bytes which only begin like an image record no size.
std::optional<PixelSize> sniff_image_size(std::string_view head);

}  // namespace zelto::files
