/*
 * Checks how an orientation is read from Exif data and how pixels are turned to match it. Byte
 * strings built by hand go to the reader for a bare block and, wrapped in JPEG segments, to the
 * search for that block. A numbered 3x2 grid pins down the turns, and a last test takes real files
 * through recognition, decoding and turning and compares them with pixels written by a Python
 * script. Damaged or unusable input is expected to give the identity orientation.
 */
#include "base/src/images/exif_orientation.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/src/images/image_decode.hpp"
#include "base/tests/images/orientation_fixtures_script.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::images {
namespace {

// A TIFF-structured block with one directory entry.
std::string exif_block(bool big_endian, std::uint16_t tag, std::uint16_t type, std::uint16_t value) {
  const auto u16 = [&](std::uint16_t v) {
    return big_endian ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
  };
  const auto u32 = [&](std::uint32_t v) {
    return big_endian ? u16(std::uint16_t(v >> 16)) + u16(std::uint16_t(v)) : u16(std::uint16_t(v)) + u16(std::uint16_t(v >> 16));
  };
  std::string block = big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  // The header's offset of 8 puts the directory right behind the 8 header bytes. The entry takes
  // bytes 10 to 21, and the zero next-directory offset closes the block at 26 bytes. A 16-bit
  // value fills the first half of the four-byte value field in either byte order, so the padding
  // comes after it.
  block += u32(8) + u16(1) + u16(tag) + u16(type) + u32(1) + u16(value) + u16(0) + u32(0);
  return block;
}

TEST(ExifBlockOrientation, Table) {
  struct Case {
    const char* name;
    std::string block;
    Orientation expected;
  };
  // Kept apart because the cut case reuses it: its first 16 bytes end in the middle of the entry's
  // count, before the value.
  const std::string little6 = exif_block(false, 274, 3, 6);
  const Case cases[] = {
      {"little-endian", little6, Orientation::rotate_90_cw},
      {"big-endian", exif_block(true, 274, 3, 8), Orientation::rotate_270_cw},
      {"with the JPEG prefix", std::string("Exif\0\0", 6) + exif_block(true, 274, 3, 3), Orientation::rotate_180},
      {"another tag only", exif_block(false, 275, 3, 6), Orientation::identity},
      {"a value out of range", exif_block(false, 274, 3, 9), Orientation::identity},
      {"the wrong type", exif_block(false, 274, 4, 6), Orientation::identity},
      {"cut inside the entry", little6.substr(0, 16), Orientation::identity},
      {"a directory beyond the end", std::string("II*\0\xFF\xFF\xFF\x7F", 8), Orientation::identity},
      {"no TIFF header", "not exif", Orientation::identity},
      {"empty", "", Orientation::identity},
  };
  for (const Case& c : cases) EXPECT_EQ(exif_block_orientation(c.block), c.expected) << c.name;
}

TEST(JpegExifOrientation, FindsTheApp1SegmentBeforeTheScan) {
  const std::string exif = std::string("Exif\0\0", 6) + exif_block(false, 274, 3, 6);
  const auto segment = [](unsigned char marker, std::string body) {
    // A JPEG segment length counts its own two bytes but not the marker: the 4 bytes of JFIF give
    // 6, stored high byte first.
    const std::size_t length = body.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + body;
  };
  const std::string soi = "\xFF\xD8";
  EXPECT_EQ(jpeg_exif_orientation(soi + segment(0xE0, "JFIF") + segment(0xE1, exif)), Orientation::rotate_90_cw);
  // Two segments can share the 0xE1 marker, so one with another identifier must be stepped over
  // and the search continued.
  EXPECT_EQ(jpeg_exif_orientation(soi + segment(0xE1, "http://ns.adobe.com/xap") + segment(0xE1, exif)),
            Orientation::rotate_90_cw);
  EXPECT_EQ(jpeg_exif_orientation(soi + segment(0xDA, "scan") + segment(0xE1, exif)), Orientation::identity);
  // The cut applies to the segment, not to the whole string: 4 bytes of marker and length, then 16
  // of a 32-byte body. The directory's entry count is still there but the entry is gone.
  EXPECT_EQ(jpeg_exif_orientation(soi + segment(0xE1, exif).substr(0, 20)), Orientation::identity);
  EXPECT_EQ(jpeg_exif_orientation(soi), Orientation::identity);
}

TEST(ApplyOrientation, TurnsA3x2ImageEachWay) {
  // Pixels numbered 1..6 row by row; the expected grids are read upright.
  Image image = Image::blank(3, 2, 3);
  for (std::size_t i = 0; i < 6; ++i) image.pixels[3 * i] = static_cast<std::uint8_t>(i + 1);
  struct Case {
    Orientation orientation;
    std::uint32_t width;
    std::vector<int> upright;
  };
  const Case cases[] = {
      {Orientation::identity, 3, {1, 2, 3, 4, 5, 6}},      {Orientation::flip_horizontal, 3, {3, 2, 1, 6, 5, 4}},
      {Orientation::rotate_180, 3, {6, 5, 4, 3, 2, 1}},    {Orientation::flip_vertical, 3, {4, 5, 6, 1, 2, 3}},
      {Orientation::transpose, 2, {1, 4, 2, 5, 3, 6}},     {Orientation::rotate_90_cw, 2, {4, 1, 5, 2, 6, 3}},
      {Orientation::transverse, 2, {6, 3, 5, 2, 4, 1}},    {Orientation::rotate_270_cw, 2, {3, 6, 2, 5, 1, 4}},
  };
  for (const Case& c : cases) {
    const Image turned = apply_orientation(image, c.orientation);
    // The flat list cannot tell 3x2 from 2x3, so the width is checked on its own. Turning the rows
    // 1 2 3 and 4 5 6 clockwise gives 4 1, 5 2 and 6 3, which is width 2.
    EXPECT_EQ(turned.width, c.width) << int(c.orientation);
    std::vector<int> got;
    for (std::size_t i = 0; i < 6; ++i) got.push_back(turned.pixels[3 * i]);
    EXPECT_EQ(got, c.upright) << int(c.orientation);
  }
}

TEST(ApplyOrientation, AgreesWithPillowOnEveryFormatThatDeclaresOne) {
  zelto::testing::TempFolder folder;
  auto manifest = zelto::testing::run_python_oracle(testing::kOrientationFixturesScript, folder.str());
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  std::istringstream lines(*manifest);
  std::string name;
  std::uint32_t width = 0, height = 0;
  int checked = 0;
  // Fields are split at white space and the loop ends at the first line that does not fit, so a
  // name must hold no blanks.
  while (lines >> name >> width >> height) {
    ++checked;
    const std::string bytes = zelto::testing::read_binary(folder.path() / name);
    auto decoded = decode_image(bytes, recognise_image_format(bytes).value());
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().message();
    const Image upright = apply_orientation(std::move(decoded->image), decoded->orientation);
    ASSERT_EQ(upright.width, width) << name;
    ASSERT_EQ(upright.height, height) << name;
    const std::string expected = zelto::testing::read_binary(folder.path() / (name + ".rgba"));
    EXPECT_EQ(zelto::testing::compare_rgba(zelto::testing::rgba_bytes(upright),
                                           std::vector<std::uint8_t>(expected.begin(), expected.end()), width),
              "")
        << name;
  }
  // Guards against a short or empty manifest, with which the loop would check too little and still
  // pass.
  EXPECT_EQ(checked, 17);
}

}  // namespace
}  // namespace zelto::images
