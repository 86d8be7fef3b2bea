/*
 * Holds resize_lanczos3 to three things: closeness to reference images that a Python script makes
 * with Pillow, clean colour along a hard alpha edge, and exact colour on a flat image. In the
 * first test the script has to run before anything is decoded, because it writes source.png and
 * the references into the temporary folder; the sizes it prints then drive the loop and name the
 * files. The other two tests build their input in memory.
 */
#include "base/src/images/lanczos_resize.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/src/images/image_decode.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::images {
namespace {

// An opaque, photo-like source (smooth shapes, edges and fine texture) and
// Pillow's LANCZOS resize of it to each size; prints "{w} {h}" per size.
constexpr std::string_view kPillowResizeScript = R"py(
import os, sys
import numpy as np
from PIL import Image
out = open(sys.argv[1]).read().strip()
y, x = np.mgrid[0:480, 0:640].astype(np.float64)
r = 128 + 100 * np.sin(x / 37.0) * np.cos(y / 23.0)
g = 128 + 90 * np.sin((x + y) / 51.0) + 20 * np.sin(x / 3.1)
b = np.where((x - 320) ** 2 + (y - 240) ** 2 < 150 ** 2, 210.0, 60.0) + 10 * np.cos(y / 2.3)
rng = np.random.default_rng(3)
photo = np.clip(np.dstack([r, g, b]) + rng.normal(0, 4, (480, 640, 3)), 0, 255).astype(np.uint8)
source = Image.fromarray(photo, "RGB")
source.save(os.path.join(out, "source.png"))
for w, h in ((320, 240), (213, 160), (97, 61), (640, 123), (901, 677)):
    source.resize((w, h), Image.LANCZOS).save(os.path.join(out, "pillow-%dx%d.png" % (w, h)))
    print(w, h)
)py";

// ASSERT_TRUE can't be used in a function that returns a value, so a failed decode is recorded by
// EXPECT_TRUE and the caller goes on with an empty Image.
Image decode_file(const std::filesystem::path& path) {
  const std::string bytes = zelto::testing::read_binary(path);
  auto decoded = decode_image(bytes, ImageFormat::png);
  EXPECT_TRUE(decoded.ok()) << path;
  return decoded.ok() ? std::move(decoded->image) : Image{};
}

TEST(ResizeLanczos3, CloseToPillowsLanczosOnAPhoto) {
  zelto::testing::TempFolder folder;
  auto sizes = zelto::testing::run_python_oracle(kPillowResizeScript, folder.str());
  ASSERT_TRUE(sizes.ok()) << sizes.error().message();
  const Image source = decode_file(folder.path() / "source.png");
  std::istringstream lines(*sizes);
  std::uint32_t width = 0, height = 0;
  int checked = 0;
  while (lines >> width >> height) {
    ++checked;
    const Image ours = resize_lanczos3(source, width, height);
    const Image pillow = decode_file(folder.path() / ("pillow-" + std::to_string(width) + "x" + std::to_string(height) + ".png"));
    ASSERT_EQ(ours.width, width);
    ASSERT_EQ(ours.height, height);
    // By the usual definition with a peak of 255, 40 dB allows a mean squared error of about 6.5,
    // or some 2.5 levels per sample.
    EXPECT_GE(zelto::testing::psnr(ours.pixels, pillow.pixels), 40.0) << width << "x" << height;
  }
  // Empty or malformed output also ends the loop, so without this count the test could pass having
  // compared nothing.
  EXPECT_EQ(checked, 5);
}

TEST(ResizeLanczos3, TransparentNeighboursDoNotDarkenEdges) {
  // White opaque left half, transparent black right half.
  Image image = Image::blank(40, 10, 4);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) std::fill_n(image.row(y) + 4 * x, 4, 255);
  const Image small = resize_lanczos3(image, 13, 4);
  for (std::uint32_t y = 0; y < small.height; ++y) {
    for (std::uint32_t x = 0; x < small.width; ++x) {
      const std::uint8_t* p = small.row(y) + 4 * x;
      if (p[3] == 0) continue;
      // Averaging colours without weighting them by alpha would mix in the black of the right
      // half: equal parts of 255 and 0 give about 128, far below 250.
      EXPECT_GE(p[0], 250) << x << "," << y << " alpha " << int(p[3]);
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[1], p[2]);
    }
  }
  EXPECT_EQ(small.row(0)[3], 255);
  // Column 12 is the last of 13 and is centred near source column 38.5. The filter reaches about
  // 9.2 columns to each side there, so it stays clear of the edge at column 20 and alpha must be
  // exactly 0.
  EXPECT_EQ(small.row(0)[4 * 12 + 3], 0);
}

TEST(ResizeLanczos3, FlatColourStaysFlatAtAnySize) {
  Image image = Image::blank(7, 5, 3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) image.pixels[i] = 200, image.pixels[i + 1] = 10, image.pixels[i + 2] = 99;
  // The sizes shrink both axes, keep one axis at its 7 pixels, and enlarge both. Lanczos weights
  // can be negative, so the colour stays exact only if the weights used for each pixel sum to one.
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {7u, 1u}, {20u, 13u}}) {
    const Image resized = resize_lanczos3(image, w, h);
    ASSERT_EQ(resized.pixels.size(), std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < resized.pixels.size(); i += 3) {
      EXPECT_EQ(resized.pixels[i], 200) << w << "x" << h;
      EXPECT_EQ(resized.pixels[i + 1], 10) << w << "x" << h;
      EXPECT_EQ(resized.pixels[i + 2], 99) << w << "x" << h;
    }
  }
}

}  // namespace
}  // namespace zelto::images
