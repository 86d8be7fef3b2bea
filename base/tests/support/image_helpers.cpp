/*
 * Compares decoded pixels and builds test pictures and minimal encoded files in memory. Comparison
 * works on RGBA buffers, so RGB images go through rgba_bytes first and one comparison serves both
 * layouts. The picture makers fill a blank image from coordinates or a seeded generator, so the
 * same arguments give the same pixels. The file makers append header fields through the byte-order
 * helpers, as BMP and this EXIF block are little-endian while PNG is big-endian.
 */
#include "base/tests/support/image_helpers.hpp"

#include <zlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace zelto::testing {

std::vector<std::uint8_t> rgba_bytes(const images::Image& image) {
  if (image.has_alpha()) return image.pixels;
  std::vector<std::uint8_t> out;
  // Three bytes become four: 12 RGB bytes reserve 12 / 3 * 4 = 16.
  out.reserve(image.pixels.size() / 3 * 4);
  for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
    out.insert(out.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], 255});
  }
  return out;
}

std::string compare_rgba(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected,
                         std::uint32_t width) {
  // The loop below indexes both buffers by the size of `actual`, so equal sizes must be settled
  // first.
  if (actual.size() != expected.size())
    return "sizes differ: " + std::to_string(actual.size()) + " vs " + std::to_string(expected.size());
  for (std::size_t i = 0; i + 3 < actual.size(); i += 4) {
    if (actual[i + 3] == 0 && expected[i + 3] == 0) continue;
    if (std::equal(actual.begin() + i, actual.begin() + i + 4, expected.begin() + i)) continue;
    std::ostringstream out;
    // With width 3, byte offset 20 is pixel 5, reported as (2, 1).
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
  // Equal buffers would otherwise divide by a zero error in the logarithm.
  if (squared == 0) return std::numeric_limits<double>::infinity();
  const double mse = squared / static_cast<double>(a.size());
  // 255 is the peak of an 8-bit sample: if every sample is off by 1, the mean square error is 1
  // and the result about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string read_binary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

images::Image pattern_image(std::uint32_t width, std::uint32_t height, bool alpha) {
  images::Image image = images::Image::blank(width, height, alpha ? 4 : 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* p = image.row(y);
    for (std::uint32_t x = 0; x < width; ++x, p += image.channels) {
      // Dividing by the last index makes the ramp end at exactly 255: width 5 gives 0, 63, 127,
      // 191, 255. The minimum of 1 keeps a one-pixel side from dividing by zero.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(width - 1, 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(height - 1, 1));
      // The sine keeps this between 0 and 254, inside the range of the cast.
      p[2] = static_cast<std::uint8_t>(127 + 127 * std::sin((x + 2.0 * y) / 40.0));
      if (alpha) p[3] = static_cast<std::uint8_t>((x + y) * 255 / std::max<std::uint32_t>(width + height - 2, 1));
    }
  }
  return image;
}

images::Image noise_image(std::uint32_t width, std::uint32_t height, bool alpha, std::uint32_t seed) {
  images::Image image = images::Image::blank(width, height, alpha ? 4 : 3);
  // Seed 0 starts at 1, because the xorshift below would never leave a zero state.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& sample : image.pixels) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    sample = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

namespace {

void put_u16le(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put_u32le(std::string& out, std::uint32_t v) {
  put_u16le(out, v & 0xFFFF);
  put_u16le(out, v >> 16);
}
void put_u32be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::string bmp_bytes(const images::Image& image) {
  // BMP rows are padded to a multiple of 4 bytes: width 3 needs 9 bytes and takes 12.
  const std::uint32_t stride = (image.width * 3 + 3) / 4 * 4;
  std::string out = "BM";
  // Pixels start after 14 + 40 = 54 header bytes, so a 3 × 2 image declares 54 + 12 * 2 = 78.
  put_u32le(out, 54 + stride * image.height);
  put_u32le(out, 0);
  put_u32le(out, 54);
  put_u32le(out, 40);
  put_u32le(out, image.width);
  put_u32le(out, image.height);
  put_u16le(out, 1);
  put_u16le(out, 24);
  for (int i = 0; i < 6; ++i) put_u32le(out, 0);
  // Testing before the decrement lets the unsigned counter reach row 0 and stop there.
  for (std::uint32_t y = image.height; y-- > 0;) {
    const std::uint8_t* p = image.row(y);
    for (std::uint32_t x = 0; x < image.width; ++x, p += image.channels) {
      // BMP stores blue, green, red; a fourth channel is stepped over by the pointer.
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
    }
    out.append(stride - image.width * 3, '\0');
  }
  return out;
}

std::string with_exif_orientation(std::string_view jpeg, std::uint16_t orientation) {
  // The explicit length keeps the zero byte that a C string would end at.
  std::string tiff("II*\0", 4);
  put_u32le(tiff, 8);
  put_u16le(tiff, 1);
  put_u16le(tiff, 274);
  put_u16le(tiff, 3);
  put_u32le(tiff, 1);
  // A 16-bit value sits at the start of the entry's 4-byte value field, hence the two zero bytes
  // after it.
  put_u16le(tiff, orientation);
  put_u16le(tiff, 0);
  put_u32le(tiff, 0);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34.
  const std::size_t length = body.size() + 2;
  // `jpeg` needs at least its two marker bytes, or the substr(2) below throws.
  std::string out(jpeg.substr(0, 2));
  out += "\xFF\xE1";
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length & 0xFF);
  out += body;
  out.append(jpeg.substr(2));
  return out;
}

std::string png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  // The length covers the data alone (4 + 4 + 5 bytes), while the CRC at the end also covers the
  // chunk type.
  put_u32be(out, 13);
  std::string chunk = "IHDR";
  put_u32be(chunk, width);
  put_u32be(chunk, height);
  chunk += static_cast<char>(8);
  chunk += static_cast<char>(colour_type);
  chunk.append(3, '\0');
  out += chunk;
  put_u32be(out, static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0),
                                                    reinterpret_cast<const Bytef*>(chunk.data()),
                                                    static_cast<uInt>(chunk.size()))));
  return out;
}

}  // namespace zelto::testing
