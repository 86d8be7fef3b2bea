// Decoding the image formats Zelto reads into 8-bit RGB or RGBA pixels.
//
// Every decoder reads its header first and refuses an image whose pixels
// would need more than kMaxDecodedBytes before any pixel buffer exists; the
// libraries that have a memory limit of their own get it too. Failures carry
// the reason text of the image intake ("it is {w}×{h} pixels, too large to
// read", "it could not be read: {error}").
//
// Conversions every decoder makes: 16-bit samples keep their high byte,
// grey becomes RGB and grey with alpha RGBA, a palette with transparency
// becomes RGBA; an animated image gives its first frame composed on its
// canvas, a multi-page file its first page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/images/exif_orientation.hpp"
#include "base/src/images/image.hpp"
#include "base/src/images/image_format.hpp"

namespace zelto::images {

inline constexpr std::uint64_t kMaxDecodedBytes = 536870912;  // 512 MiB

// The longest shape read: longer side over shorter side. Past it the
// shorter side of the intake's 2000-pixel fitted size would be under half a
// pixel, and resizing costs memory in proportion to the longer side, so a
// header of a few bytes declaring a line of millions of pixels must not be
// decoded at all.
inline constexpr std::uint64_t kMaxAspectRatio = 4000;

struct DecodedImage {
  Image image;  // as stored, before the orientation is applied
  Orientation orientation = Orientation::identity;
};

// Decodes bytes of a decodable format (is_decodable). Never applies the
// orientation itself.
Result<DecodedImage> decode_image(std::string_view bytes, ImageFormat format);

// The refusal of an image whose decoded pixels (width × height × bytes per
// pixel of the decoded format at its bit depth) exceed kMaxDecodedBytes,
// or whose shape is longer than kMaxAspectRatio ("it is {width}×{height}
// pixels, too narrow to show"). Sides of 0 are left to the decoder.
Status check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// "it is {width}×{height} pixels, too large to read"
std::string too_large_reason(std::uint64_t width, std::uint64_t height);

// "it could not be read: {message}", the message trimmed of white space.
Error unreadable(std::string_view message);

}  // namespace zelto::images
