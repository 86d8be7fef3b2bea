// Our decoders against Pillow's, pixel for pixel, on fixtures that Pillow
// and ImageMagick make at test time.
#include <gtest/gtest.h>

#include <sstream>

#include "base/src/images/image_decode.hpp"
#include "base/tests/images/decoder_fixtures_script.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::images {
namespace {

// The script leaves each fixture and its expected pixels in the folder, and the manifest it prints
// drives the loop. The folder object must outlive the loop, which reads the files from it.
TEST(DecodersOracle, AgreeWithPillowPixelForPixel) {
  zelto::testing::TempFolder folder;
  auto manifest = zelto::testing::run_python_oracle(testing::kDecoderFixturesScript, folder.str());
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  std::istringstream lines(*manifest);
  std::string name;
  std::uint32_t width = 0, height = 0;
  int checked = 0;
  // Reading stops at the first entry that is not a name and two numbers, so stray output would end
  // the loop early; the count below catches that.
  while (lines >> name >> width >> height) {
    ++checked;
    const std::string bytes = zelto::testing::read_binary(folder.path() / name);
    // The format is recognised from the bytes alone, so each fixture also tests the recognition.
    const auto format = recognise_image_format(bytes);
    ASSERT_TRUE(format.has_value()) << name;
    auto decoded = decode_image(bytes, *format);
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().message();
    EXPECT_EQ(decoded->image.width, width) << name;
    EXPECT_EQ(decoded->image.height, height) << name;
    const std::string expected = zelto::testing::read_binary(folder.path() / (name + ".rgba"));
    // Both sides are brought to RGBA first, so images with fewer channels can be compared too. An
    // empty result means no difference.
    EXPECT_EQ(zelto::testing::compare_rgba(zelto::testing::rgba_bytes(decoded->image),
                                           std::vector<std::uint8_t>(expected.begin(), expected.end()), width),
              "")
        << name;
  }
  // Without this, an empty manifest would pass with nothing compared. The script makes 12 BMP, 3
  // ICO, 3 GIF, 8 TIFF, 8 PNG, 3 WebP and 3 JPEG fixtures, which is 40; the animated WebP, where
  // supported, is the 41st. Lower the bound when fixtures are removed.
  EXPECT_GE(checked, 40);
}

}  // namespace
}  // namespace zelto::images
