/*
 * Compares decoded pixels and makes test images. rgba_bytes brings RGB and RGBA images to one
 * layout, which compare_rgba can then check pixel by pixel; psnr instead gives a measure of
 * closeness for buffers that need not match exactly. pattern_image and noise_image compute their
 * pixels from the arguments alone, so no stored input is needed.
 */
#include "agent/tests/support/image_helpers.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace zelto::testing {

std::vector<std::uint8_t> rgba_bytes(const images::Image& image) {
  if (image.has_alpha()) return image.pixels;
  std::vector<std::uint8_t> out;
  // Three bytes per pixel become four: 6 bytes of RGB reserve 8.
  out.reserve(image.pixels.size() / 3 * 4);
  for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
    out.insert(out.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], 255});
  }
  return out;
}

std::string compare_rgba(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected,
                         std::uint32_t width) {
  // Checked first because the loop indexes both buffers by the size of actual.
  if (actual.size() != expected.size())
    return "sizes differ: " + std::to_string(actual.size()) + " vs " + std::to_string(expected.size());
  for (std::size_t i = 0; i + 3 < actual.size(); i += 4) {
    if (actual[i + 3] == 0 && expected[i + 3] == 0) continue;
    if (std::equal(actual.begin() + i, actual.begin() + i + 4, expected.begin() + i)) continue;
    std::ostringstream out;
    // Turns the byte offset into coordinates: with width 4, offset 20 is pixel 5, reported as (1,
    // 1).
    const std::size_t pixel = i / 4;
    out << "pixel (" << pixel % width << ", " << pixel / width << "): got " << int(actual[i]) << "," << int(actual[i + 1])
        << "," << int(actual[i + 2]) << "," << int(actual[i + 3]) << " expected " << int(expected[i]) << ","
        << int(expected[i + 1]) << "," << int(expected[i + 2]) << "," << int(expected[i + 3]);
    return out.str();
  }
  return {};
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squared = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    squared += d * d;
  }
  // Returns before the division below, which would otherwise divide by a zero error; two empty
  // buffers also end here.
  if (squared == 0) return std::numeric_limits<double>::infinity();
  const double mse = squared / static_cast<double>(a.size());
  // 255 is the peak sample value. A mean squared error of 1 gives about 48.13 dB, and larger
  // errors give less.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string read_binary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream state is not checked, so a file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

images::Image pattern_image(std::uint32_t width, std::uint32_t height, bool alpha) {
  images::Image image = images::Image::blank(width, height, alpha ? 4 : 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* p = image.row(y);
    for (std::uint32_t x = 0; x < width; ++x, p += image.channels) {
      // The lower bound of 1 avoids dividing by zero for a width of 1. With width 5, x = 2 gives
      // 127 and x = 4 gives 255.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(width - 1, 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(height - 1, 1));
      // The sine lies between -1 and 1, so the value stays within 0 to 254 and fits the byte.
      p[2] = static_cast<std::uint8_t>(127 + 127 * std::sin((x + 2.0 * y) / 40.0));
      if (alpha) p[3] = static_cast<std::uint8_t>((x + y) * 255 / std::max<std::uint32_t>(width + height - 2, 1));
    }
  }
  return image;
}

images::Image noise_image(std::uint32_t width, std::uint32_t height, bool alpha, std::uint32_t seed) {
  images::Image image = images::Image::blank(width, height, alpha ? 4 : 3);
  // The xorshift steps below would keep a zero state at zero forever; the added 1 makes seed 0
  // start from 1.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& sample : image.pixels) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    sample = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

}  // namespace zelto::testing
