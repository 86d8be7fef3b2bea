// Files of a few bytes whose headers ask the intake for gigabytes: a PNG
// chunk declaring more data than the file holds, and BMPs declaring a line
// of millions of pixels. Both are refused before any large allocation; the
// fuzz replay of the same files measures the memory.
#include <gtest/gtest.h>

#include "base/src/images/image_header.hpp"
#include "base/src/images/image_intake.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::images {
namespace {

std::string corpus_file(std::string_view name) {
  return zelto::testing::read_binary(zelto::testing::source_path("base/fuzz/corpus/image_intake") / name);
}

std::string with_u32_be(std::string bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

std::string with_le(std::string bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

TEST(FewBytesManyPixels, PngChunkPastTheEndNeverReachesLibpng) {
  // A 1×1 header with a right CRC, then a chunk header at offset 33 and no
  // data.
  const std::string file = corpus_file("png_text_chunk_claiming_2gib");
  ASSERT_EQ(file.size(), 41u);
  const auto with_type = [&](std::string_view type) { return file.substr(0, 37) + std::string(type); };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"the file: tEXt of 2 GiB", file},
      {"zTXt", with_type("zTXt")},
      {"iTXt", with_type("iTXt")},
      {"pCAL", with_type("pCAL")},
      {"sPLT", with_type("sPLT")},
      {"IDAT", with_type("IDAT")},
      {"an unknown ancillary chunk", with_type("zzZz")},
      {"4 GiB", with_u32_be(file, 33, 0xffffffff)},
      {"one byte more than the file", with_u32_be(file, 33, 0) + "abc"},
      {"the CRC missing", with_u32_be(file, 33, 0)},
      {"data there but not its CRC", with_u32_be(file, 33, 4) + "abcd"},
      {"a chunk header cut short", file.substr(0, 38)},
  };
  for (const Case& c : cases) {
    auto intake = prepare_image(c.bytes);
    ASSERT_FALSE(intake.ok()) << c.name;
    EXPECT_EQ(intake.error().message(), "it could not be read: the file ends before the image does") << c.name;
  }
}

TEST(FewBytesManyPixels, LinesTooLongToShowAreRefusedFromTheHeader) {
  // 40-byte info header at 14: width at 18, height at 22, bits at 28,
  // compression at 30. The file is RLE4 with only an end-of-bitmap code.
  const std::string file = corpus_file("bmp_rle4_line_of_150994976_pixels");
  ASSERT_EQ(file.size(), 120u);
  const std::string tall = with_le(with_le(file, 18, 1, 4), 22, 150994976, 4);
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"the file", file, "it is 150994976\u00D71 pixels, too narrow to show"},
      {"a column", tall, "it is 1\u00D7150994976 pixels, too narrow to show"},
      {"a column stored top down", with_le(tall, 22, static_cast<std::uint32_t>(-150994976), 4),
       "it is 1\u00D7150994976 pixels, too narrow to show"},
      {"RLE8", with_le(with_le(file, 28, 8, 2), 30, 1, 4), "it is 150994976\u00D71 pixels, too narrow to show"},
      {"two rows", with_le(with_le(file, 18, 40000000, 4), 22, 2, 4), "it is 40000000\u00D72 pixels, too narrow to show"},
      {"just past the longest shape", with_le(file, 18, 4001, 4), "it is 4001\u00D71 pixels, too narrow to show"},
      {"past the decoding limit as well", with_le(file, 22, 1000, 4),
       "it is 150994976\u00D71000 pixels, too large to read"},
  };
  for (const Case& c : cases) {
    auto intake = prepare_image(c.bytes);
    ASSERT_FALSE(intake.ok()) << c.name;
    EXPECT_EQ(intake.error().message(), c.reason) << c.name;
    // The read tool checks the header first and refuses without reading on.
    auto header = check_image_header(c.bytes.substr(0, 60), c.bytes.size());
    ASSERT_FALSE(header.ok()) << c.name;
    EXPECT_EQ(header.error().message(), c.reason) << c.name;
  }
}

TEST(FewBytesManyPixels, TheLongestShapeStillShowsAtTheFittedSize) {
  // 4000×1 fits into 2000×1 (the shorter side rounds up to a whole pixel).
  const std::string bmp = zelto::testing::bmp_bytes(zelto::testing::pattern_image(4000, 1));
  auto intake = prepare_image(bmp);
  ASSERT_TRUE(intake.ok()) << intake.error().message();
  EXPECT_NE(intake->note->find("displayed at 2000x1"), std::string::npos) << *intake->note;
}

}  // namespace
}  // namespace zelto::images
