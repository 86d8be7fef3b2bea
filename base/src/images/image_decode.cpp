/*
 * Sends image bytes to the decoder of the format the caller names and holds helpers the decoders
 * share. check_decoded_size tests the sides a header claims, before pixels are allocated, against
 * a byte limit and an aspect ratio. unreadable wraps a decoder's message, trimmed, in one common
 * sentence.
 */
#include "base/src/images/image_decode.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/src/images/decoders.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::images {

Result<DecodedImage> decode_image(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return decode_png(bytes);
    case ImageFormat::jpeg: return decode_jpeg(bytes);
    case ImageFormat::gif: return decode_gif(bytes);
    case ImageFormat::webp: return decode_webp(bytes);
    case ImageFormat::tiff: return decode_tiff(bytes);
    case ImageFormat::bmp: return decode_bmp(bytes);
    case ImageFormat::ico: return decode_ico(bytes);
    default: return unreadable(fmt::format("no decoder for {}", format_mime(format)));
  }
}

Status check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  // Computed in 128 bits: headers may claim any width and height.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * bytes_per_pixel;
  // Tested first, so an image that breaks both limits is reported as too large.
  if (bytes > kMaxDecodedBytes) return fail(too_large_reason(width, height));
  // A side of 0 passes both tests, so each decoder has to refuse empty images itself.
  const std::uint64_t shorter = std::min(width, height), longer = std::max(width, height);
  if (shorter > 0 && longer > shorter * kMaxAspectRatio)
    return fail(fmt::format("it is {}\u00D7{} pixels, too narrow to show", width, height));
  return ok_status();
}

std::string too_large_reason(std::uint64_t width, std::uint64_t height) {
  return fmt::format("it is {}\u00D7{} pixels, too large to read", width, height);
}

Error unreadable(std::string_view message) {
  return Error(fmt::format("it could not be read: {}", text::trim_unicode(message)));
}

}  // namespace zelto::images
