/*
 * Exercises the path from a file's bytes to a finished intake: recognise, decode, turn upright,
 * shrink to at most 2000 pixels a side and encode within a base64 budget, or refuse with a reason.
 * Inputs are encoded in memory or by a Python script, and results are decoded again so that their
 * size is checked apart from the reported note. Two tests lower the budget through the settings
 * and record the encoding attempts through a callback, which exposes the order of the retries. A
 * file that needs no change is expected back byte for byte.
 */
#include "base/src/images/image_intake.hpp"

#include <gtest/gtest.h>

#include "base/src/base/base64.hpp"
#include "base/src/images/exif_orientation.hpp"
#include "base/src/images/image_decode.hpp"
#include "base/src/images/image_encode.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::images {
namespace {

using zelto::testing::noise_image;
using zelto::testing::pattern_image;

std::string png_of(const Image& image) { return encode_png(image).value(); }
std::string jpeg_of(const Image& image, int quality = 90) { return encode_jpeg(image, quality).value(); }

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value. A
// failed decode gives an empty image, so the caller's size checks fail as well.
Image decoded(const ImageIntake& intake) {
  auto format = recognise_image_format(intake.bytes);
  EXPECT_TRUE(format.has_value());
  auto image = decode_image(intake.bytes, *format);
  EXPECT_TRUE(image.ok()) << image.error().message();
  return image.ok() ? std::move(image->image) : Image{};
}

// A pattern with a band of noise, sized so its PNG is about 500 KB.
Image half_megabyte_picture() {
  Image image = pattern_image(1200, 800);
  const Image noise = noise_image(1200, 140);
  // Overwrites the first 140 rows, which works because both images are 1200 pixels wide. Noise
  // hardly compresses: at three bytes a pixel the band is 1200 * 140 * 3 = 504000 bytes and makes
  // up most of the PNG.
  std::copy(noise.pixels.begin(), noise.pixels.end(), image.pixels.begin());
  return image;
}

TEST(PrepareImage, SizesNotesAndPassThrough) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string mime;  // empty: PNG or JPEG, whichever is smaller
    std::uint32_t width, height;
    std::optional<std::string> note;  // "{result}" stands for the chosen MIME type
    bool passed_through;
  };
  const std::string picture = png_of(half_megabyte_picture());
  ASSERT_GT(picture.size(), 400'000u);
  ASSERT_LT(picture.size(), 600'000u);
  // The longer side comes down to 2000, and the factor is the ratio of the longer sides. For
  // 3000x1001 that is 1.5, and 1001 / 1.5 = 667.33 gives 667. For 2001x1 it is 1.0005, printed as
  // 1.00, and the height stays 1.
  const std::vector<Case> cases = {
      {"a 1200x800 PNG of about 500 KB", picture, "image/png", 1200, 800, std::nullopt, true},
      {"a small JPEG", jpeg_of(pattern_image(64, 48)), "image/jpeg", 64, 48, std::nullopt, true},
      {"a 4000x3000 PNG", png_of(pattern_image(4000, 3000)), "", 2000, 1500,
       "[Image: original 4000x3000, displayed at 2000x1500. Multiply coordinates by 2.00 to map to original image.]",
       false},
      {"3000x1001", png_of(pattern_image(3000, 1001)), "", 2000, 667,
       "[Image: original 3000x1001, displayed at 2000x667. Multiply coordinates by 1.50 to map to original image.]",
       false},
      {"2001x1", png_of(pattern_image(2001, 1)), "", 2000, 1,
       "[Image: original 2001x1, displayed at 2000x1. Multiply coordinates by 1.00 to map to original image.]", false},
      {"a large JPEG stays a JPEG", jpeg_of(noise_image(2400, 300)), "image/jpeg", 2000, 250,
       "[Image: original 2400x300, displayed at 2000x250. Multiply coordinates by 1.20 to map to original image.]",
       false},
      {"a BMP of 640x480", zelto::testing::bmp_bytes(pattern_image(640, 480)), "", 640, 480,
       "[Image converted from image/bmp to {result}.]", false},
  };
  for (const Case& c : cases) {
    auto intake = prepare_image(c.bytes);
    ASSERT_TRUE(intake.ok()) << c.name << ": " << intake.error().message();
    if (!c.mime.empty()) {
      EXPECT_EQ(intake->mime, c.mime) << c.name;
    }
    EXPECT_TRUE(intake->mime == "image/png" || intake->mime == "image/jpeg") << c.name;
    EXPECT_EQ(intake->passed_through, c.passed_through) << c.name;
    if (c.passed_through) {
      EXPECT_TRUE(intake->bytes == c.bytes) << c.name;
    }
    const Image image = decoded(*intake);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    std::optional<std::string> note = c.note;
    if (note && note->find("{result}") != std::string::npos) note->replace(note->find("{result}"), 8, intake->mime);
    EXPECT_EQ(intake->note, note) << c.name;
  }
}

TEST(PrepareImage, TurnsEveryExifOrientationUpright) {
  const Image source = pattern_image(48, 32);
  const std::string jpeg = jpeg_of(source, 95);
  // The reference is the decoded JPEG, not the source, so the loss of the first encoding does not
  // count and the 30 dB below measures what the intake adds.
  const Image stored = decode_image(jpeg, ImageFormat::jpeg)->image;
  for (std::uint16_t orientation = 2; orientation <= 8; ++orientation) {
    auto intake = prepare_image(zelto::testing::with_exif_orientation(jpeg, orientation));
    ASSERT_TRUE(intake.ok()) << orientation << ": " << intake.error().message();
    // The pixels had to be turned, so the file cannot pass through; a turn alone earns no note.
    EXPECT_FALSE(intake->passed_through) << orientation;
    EXPECT_EQ(intake->mime, "image/jpeg") << orientation;
    EXPECT_EQ(intake->note, std::nullopt) << orientation;
    const Image upright = apply_orientation(stored, orientation_from_value(orientation));
    const Image result = decoded(*intake);
    ASSERT_EQ(result.width, upright.width) << orientation;
    ASSERT_EQ(result.height, upright.height) << orientation;
    EXPECT_GE(zelto::testing::psnr(result.pixels, upright.pixels), 30.0) << orientation;
  }
  // A size note reports the size after turning.
  auto tall = prepare_image(zelto::testing::with_exif_orientation(jpeg_of(pattern_image(2400, 1000)), 6));
  ASSERT_TRUE(tall.ok()) << tall.error().message();
  // Orientation 6 makes 2400x1000 into 1000x2400 before fitting; the factor is 2400 / 2000 = 1.2,
  // and 1000 / 1.2 = 833.33 gives 833.
  EXPECT_EQ(tall->note,
            "[Image: original 1000x2400, displayed at 833x2000. Multiply coordinates by 1.20 to map to original image.]");
}

TEST(PrepareImage, TransparentImagesKeepAlphaOrGoOverWhite) {
  // Few shapes on a clear background: the PNG with alpha is the smaller.
  Image shapes = Image::blank(2400, 600, 4);
  // Sets colour and alpha alike to 200. At 2400 pixels wide the picture has to be shrunk, which
  // keeps it from passing through and forces the choice of format.
  for (std::uint32_t y = 100; y < 300; ++y)
    for (std::uint32_t x = 200; x < 900; ++x) std::fill_n(shapes.row(y) + 4 * x, 4, 200);
  auto clear = prepare_image(png_of(shapes));
  ASSERT_TRUE(clear.ok()) << clear.error().message();
  EXPECT_EQ(clear->mime, "image/png");
  const Image kept = decoded(*clear);
  EXPECT_TRUE(kept.has_alpha());
  EXPECT_EQ(kept.row(0)[3], 0);

  // Noise, clear on its left quarter: the JPEG is the smaller, and the
  // clear part comes out white.
  Image noisy = noise_image(2400, 300, true);
  // Shrinking by 1.2 moves the edge of the clear part from 600 to 500. The samples below stop
  // short of 480, away from the blending at the edge, and the limit of 245 leaves room for JPEG
  // loss.
  for (std::uint32_t y = 0; y < noisy.height; ++y)
    for (std::uint32_t x = 0; x < noisy.width; ++x) noisy.row(y)[4 * x + 3] = x < 600 ? 0 : 255;
  auto flat = prepare_image(png_of(noisy));
  ASSERT_TRUE(flat.ok()) << flat.error().message();
  EXPECT_EQ(flat->mime, "image/jpeg");
  const Image white = decoded(*flat);
  for (std::uint32_t y = 10; y < white.height - 10; y += 37)
    for (std::uint32_t x = 10; x < 480; x += 41)
      for (int c = 0; c < 3; ++c) EXPECT_GE(white.row(y)[3 * x + c], 245) << x << "," << y;
}

TEST(PrepareImage, ShrinkingLoopUnderALoweredBudget) {
  std::vector<EncodeAttempt> attempts;
  IntakeSettings settings;
  settings.max_base64_chars = 8;  // nothing fits, not even 1x1
  settings.on_attempt = [&](const EncodeAttempt& attempt) { attempts.push_back(attempt); };
  auto intake = prepare_image(png_of(noise_image(64, 48)), settings);
  ASSERT_FALSE(intake.ok());
  EXPECT_EQ(intake.error().message(), "it could not be made small enough");

  // Each pass: JPEG 80, PNG, then JPEG 70, 55, 40; the sides shrink by 3/4
  // down to 1x1.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  // Repeats the expected integer steps: 64x48, 48x36, 36x27, 27x20 and on to 2x1 and 1x1, 13 sizes
  // and so 65 attempts. Without the lower bound of 1, 3 * 1 / 4 would make a side 0.
  for (std::uint32_t w = 64, h = 48;; w = std::max(1u, 3 * w / 4), h = std::max(1u, 3 * h / 4)) {
    sizes.emplace_back(w, h);
    if (w == 1 && h == 1) break;
  }
  ASSERT_EQ(attempts.size(), sizes.size() * 5);
  const std::pair<std::string_view, int> pass[] = {
      {"image/jpeg", 80}, {"image/png", 0}, {"image/jpeg", 70}, {"image/jpeg", 55}, {"image/jpeg", 40}};
  // Five attempts belong to one size: index 7 is the third step at the second size, JPEG 70 at
  // 48x36.
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(attempts[i].width, sizes[i / 5].first) << i;
    EXPECT_EQ(attempts[i].height, sizes[i / 5].second) << i;
    EXPECT_EQ(attempts[i].mime, pass[i % 5].first) << i;
    EXPECT_EQ(attempts[i].quality, pass[i % 5].second) << i;
  }
}

TEST(PrepareImage, TakesTheFirstQualityWithinTheBudget) {
  const Image noise = noise_image(120, 90);
  const std::size_t at70 = encode_jpeg(noise, 70)->size(), at55 = encode_jpeg(noise, 55)->size();
  // Without a gap between the two sizes, quality 70 would fit as well and end the search early.
  ASSERT_GT(at70, at55);
  std::vector<EncodeAttempt> attempts;
  IntakeSettings settings;
  // Base64 turns each started group of 3 bytes into 4 characters, so 1000 bytes would need 1002 /
  // 3 * 4 = 1336.
  settings.max_base64_chars = (at55 + 2) / 3 * 4;
  settings.on_attempt = [&](const EncodeAttempt& attempt) { attempts.push_back(attempt); };
  auto intake = prepare_image(zelto::testing::bmp_bytes(noise), settings);
  ASSERT_TRUE(intake.ok()) << intake.error().message();
  EXPECT_EQ(intake->mime, "image/jpeg");
  EXPECT_EQ(intake->bytes.size(), at55);
  EXPECT_EQ(intake->note, "[Image converted from image/bmp to image/jpeg.]");
  // JPEG 80, PNG and JPEG 70 are too big, 55 fits, and 40 is not tried.
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_EQ(attempts.back().quality, 55);

  // The same budget lets a smaller PNG pass through only while it fits.
  IntakeSettings tight;
  // 4 characters carry 3 bytes, less than the 8-byte PNG signature.
  tight.max_base64_chars = 4;
  EXPECT_FALSE(prepare_image(png_of(pattern_image(2, 2)), tight).ok());
}

TEST(PrepareImage, ConvertsGifAndTiffWithANote) {
  zelto::testing::TempFolder folder;
  auto made = zelto::testing::run_python_oracle(R"py(
import os, sys
from PIL import Image
out = open(sys.argv[1]).read().strip()
image = Image.new("RGB", (30, 20), (10, 200, 30))
image.quantize(colors=4).save(os.path.join(out, "small.gif"))
image.save(os.path.join(out, "small.tiff"))
)py",
                                                folder.str());
  ASSERT_TRUE(made.ok()) << made.error().message();
  for (const auto& [file, mime] : {std::pair{"small.gif", "image/gif"}, {"small.tiff", "image/tiff"}}) {
    auto intake = prepare_image(zelto::testing::read_binary(folder.path() / file));
    ASSERT_TRUE(intake.ok()) << file << ": " << intake.error().message();
    EXPECT_EQ(intake->note, std::string("[Image converted from ") + mime + " to " + intake->mime + ".]") << file;
    const Image image = decoded(*intake);
    EXPECT_EQ(image.width, 30u) << file;
    EXPECT_EQ(image.height, 20u) << file;
  }
}

TEST(PrepareImage, ReasonsWordForWord) {
  const std::string png = png_of(pattern_image(40, 30));
  // 24 bytes, matching the box length 0x18: a major brand, a zero version and two compatible
  // brands. The literal is split so that the f is not read into the hex escape.
  const std::string ftyp_heic = std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
  const std::string ftyp_avif = std::string("\0\0\0\x18" "ftypavif\0\0\0\0mif1avif", 24);
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  // Formats known by signature but not decoded are named in the reason, while unrecognised bytes
  // get the general wording. The 20000x20000 case holds just a header, so the refusal must come
  // before pixels are read.
  const Case cases[] = {
      {"a text file", "just some notes\n", "it is not an image Zelto can read"},
      {"empty", "", "it is not an image Zelto can read"},
      {"QOI", std::string("qoif\0\0\0\x02\0\0\0\x02\x04\0", 14), "Zelto cannot read image/x-qoi images"},
      {"PNM", "P6\n2 2\n255\n", "Zelto cannot read image/x-portable-anymap images"},
      {"an old TGA without a footer", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\x18\0", 18),
       "it is not an image Zelto can read"},
      {"20000x20000 RGBA, header only", zelto::testing::png_header_only(20000, 20000, 6),
       "it is 20000\u00D720000 pixels, too large to read"},
      {"HEIC", ftyp_heic, "it is an image/heic image, which Zelto converts only on a Mac"},
      {"AVIF", ftyp_avif, "it is an image/avif image, which Zelto converts only on a Mac"},
  };
  for (const Case& c : cases) {
    auto intake = prepare_image(c.bytes);
    ASSERT_FALSE(intake.ok()) << c.name;
    EXPECT_EQ(intake.error().message(), c.reason) << c.name;
  }
  // Half a PNG keeps its signature, so the reason is the missing data and not an unknown format.
  auto truncated = prepare_image(png.substr(0, png.size() / 2));
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().message(), "it could not be read: the file ends before the image does");
}

TEST(PrepareImageBase64, EncodesTheIntakeOrGivesTheReason) {
  const std::string png = png_of(pattern_image(3, 2));
  auto image = prepare_image_base64(png);
  ASSERT_TRUE(image.ok());
  // A small PNG passes through, so the data is the encoding of the very bytes given.
  EXPECT_EQ(image->data, encode_base64(png));
  EXPECT_EQ(image->mime, "image/png");
  EXPECT_EQ(image->note, std::nullopt);
  auto refused = prepare_image_base64(std::string_view("not an image"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "it is not an image Zelto can read");
  // RFC 4648 section 10, standard alphabet with padding.
  for (const auto& [in, out] : {std::pair{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}})
    EXPECT_EQ(encode_base64(std::string_view(in)), out);
}

}  // namespace
}  // namespace zelto::images
