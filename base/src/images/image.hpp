// A decoded image: 8-bit samples, RGB or RGBA, rows packed top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelto::images {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;  // 3 (RGB) or 4 (RGBA, straight alpha)
  std::vector<std::uint8_t> pixels;

  bool has_alpha() const { return channels == 4; }
  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * channels; }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + row_bytes() * y; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + row_bytes() * y; }

  // An image of that size with every sample 0. The caller has checked the
  // size against the decoding limit.
  static Image blank(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(static_cast<std::size_t>(width) * height * channels, 0);
    return image;
  }
};

// The same image without its alpha channel, composed over white: each
// channel becomes (c × a + 255 × (255 − a) + 127) div 255. An RGB image comes
// back as a copy.
Image over_white(const Image& image);

}  // namespace zelto::images
