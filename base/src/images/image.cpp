/*
 * Flattens an RGBA image into RGB on a white ground, pixel by pixel.
 */
#include "base/src/images/image.hpp"

namespace zelto::images {

Image over_white(const Image& image) {
  if (!image.has_alpha()) return image;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.channels = 3;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(count * 3);
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* to = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i, in += 4, to += 3) {
    const unsigned a = in[3];
    // The 127 rounds to nearest: c = 200, a = 128 gives (25600 + 32385 + 127) / 255 = 227.
    const unsigned white = 255 * (255 - a) + 127;
    for (int c = 0; c < 3; ++c) to[c] = static_cast<std::uint8_t>((in[c] * a + white) / 255);
  }
  return out;
}

}  // namespace zelto::images
