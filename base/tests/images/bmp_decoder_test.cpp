// What the Pillow comparison cannot judge: run-length deltas (Pillow 9.4
// misreads them) and the refusals of damaged files.
#include <gtest/gtest.h>

#include "base/src/images/image_decode.hpp"

namespace zelto::images {
namespace {

void put_u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

// A BMP with a 40-byte header and a palette whose entry i is (i, 10 i, 20 i).
std::string bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                std::string_view pixels, std::uint32_t colours = 16) {
  std::string palette;
  for (std::uint32_t i = 0; i < colours; ++i) {
    palette += static_cast<char>(20 * i);  // blue
    palette += static_cast<char>(10 * i);  // green
    palette += static_cast<char>(i);       // red
    palette += '\0';
  }
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  std::string out = "BM";
  put_u32(out, offset + static_cast<std::uint32_t>(pixels.size()));
  put_u32(out, 0);
  put_u32(out, offset);
  put_u32(out, 40);
  put_u32(out, static_cast<std::uint32_t>(width));
  put_u32(out, static_cast<std::uint32_t>(height));
  put_u16(out, 1);
  put_u16(out, bits);
  put_u32(out, compression);
  for (int i = 0; i < 3; ++i) put_u32(out, 0);
  put_u32(out, colours);
  put_u32(out, 0);
  return out + palette + std::string(pixels);
}

// The palette index of each pixel, read back from its red sample.
std::vector<int> indices(const Image& image) {
  std::vector<int> out;
  for (std::size_t i = 0; i < image.pixels.size(); i += image.channels) out.push_back(image.pixels[i]);
  return out;
}

TEST(BmpDecoder, RunLengthDeltasSkipPixelsThatKeepIndexZero) {
  // 5x3, rows stored bottom-up. Row 0 (bottom): run of 2 x 7, then a delta
  // of 1 right and 1 up lands on row 1 at x = 3: runs of one 8 and one 9;
  // end of line; row 2: a literal of 3 x 4, then a run of 2 x 4; end of
  // bitmap.
  const std::string rle8 =
      std::string("\x02\x07\x00\x02\x01\x01\x01\x08\x01\x09\x00\x00\x00\x03\x04\x04\x04\x00\x02\x04\x00\x01", 22);
  auto eight = decode_image(bmp(5, 3, 8, 1, rle8), ImageFormat::bmp);
  ASSERT_TRUE(eight.ok()) << eight.error().message();
  EXPECT_EQ(indices(eight->image), (std::vector<int>{4, 4, 4, 4, 4,  //
                                                     0, 0, 0, 8, 9,  //
                                                     7, 7, 0, 0, 0}));
  // The same in RLE4: a run of 3 alternating 1 and 2, a delta of 2 up, a
  // literal of 3 nibbles 5, 6, 7 (padded to a 16-bit boundary).
  const std::string rle4 = std::string("\x03\x12\x00\x02\x00\x02\x00\x03\x56\x70\x00\x01", 12);
  auto four = decode_image(bmp(5, 3, 4, 2, rle4), ImageFormat::bmp);
  ASSERT_TRUE(four.ok()) << four.error().message();
  EXPECT_EQ(indices(four->image), (std::vector<int>{0, 0, 0, 5, 6,  //
                                                    0, 0, 0, 0, 0,  //
                                                    1, 2, 1, 0, 0}));
}

TEST(BmpDecoder, RefusesDamagedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  std::string unknown_header = bmp(2, 2, 24, 0, std::string(16, '\0'));
  unknown_header[14] = 20;
  const Case cases[] = {
      {"rows missing", bmp(4, 4, 24, 0, std::string(30, '\0')), "it could not be read: the pixel data ends early"},
      {"a run cut short", bmp(4, 4, 8, 1, std::string("\x02", 1)), "it could not be read: the pixel data ends early"},
      {"an unknown header size", unknown_header, "it could not be read: the BMP header has an unknown size"},
      {"3 bits per pixel", bmp(2, 2, 3, 0, std::string(8, '\0')),
       "it could not be read: this BMP bit depth is not supported"},
      {"RLE8 at 4 bits", bmp(2, 2, 4, 1, std::string(8, '\0')), "it could not be read: RLE8 needs 8 bits per pixel"},
      {"JPEG inside", bmp(2, 2, 24, 4, std::string(16, '\0')),
       "it could not be read: this BMP compression is not supported"},
      {"no pixels", bmp(0, 2, 24, 0, ""), "it could not be read: the image has no pixels"},
      {"a header that claims too much", bmp(40000, -40000, 32, 0, ""),
       "it is 40000\u00D740000 pixels, too large to read"},
      {"cut in the header", bmp(2, 2, 24, 0, "").substr(0, 30), "it could not be read: the file ends inside the BMP header"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image(c.bytes, ImageFormat::bmp);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error().message(), c.reason) << c.name;
  }
}

TEST(BmpDecoder, IcoRefusals) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  std::string entry_beyond = std::string("\0\0\1\0\1\0", 6) + std::string("\x10\x10\0\0\1\0\x20\0", 8);
  put_u32(entry_beyond, 1000);
  put_u32(entry_beyond, 22);
  const Case cases[] = {
      {"a directory cut short", std::string("\0\0\1\0\2\0", 6) + std::string(10, '\0'),
       "it could not be read: the file ends inside the icon directory"},
      {"an entry beyond the end", entry_beyond, "it could not be read: the file ends inside an icon image"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image(c.bytes, ImageFormat::ico);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error().message(), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace zelto::images
