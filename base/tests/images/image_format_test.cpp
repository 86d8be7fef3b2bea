/*
 * Pins down two ways of telling an image format from its bytes, and the names given to formats.
 * One answers with a MIME type and is tried at the shortest input it accepts and at one byte less;
 * the other answers with an enum value and knows formats the first leaves out, such as ICO. Both
 * are fed byte strings from small helpers, so no image is decoded here. They can differ on the
 * same input: the two bytes BM satisfy the second, while the first needs an 18-byte header.
 */
#include "base/src/images/image_format.hpp"

#include <gtest/gtest.h>

namespace zelto::images {
namespace {

// Pads with zeros up to pad_to; longer text is kept whole. A plain literal ends at its first zero
// byte, so callers with embedded zeros pass a view with an explicit length.
std::string bytes(std::string_view text, std::size_t pad_to = 0) {
  std::string out(text);
  if (out.size() < pad_to) out.resize(pad_to, '\0');
  return out;
}

// "BM", zeros at 6..9, a header size at 14, padded to `size` bytes.
std::string bmp_header(std::uint32_t header_size, std::size_t size) {
  std::string out = bytes("BM", size);
  // Writes bytes 14 to 17, so size must be at least 18. A header size of 40 is stored as 28 00 00
  // 00 in hex.
  for (int i = 0; i < 4; ++i) out[14 + i] = static_cast<char>(header_size >> (8 * i));
  return out;
}

// The literal is split because f is a hex digit and would be read into the \x18 escape. The brand
// lands at bytes 8 to 11; the declared box length of 24 is more than the 12 bytes given.
std::string ftyp(std::string_view brand) { return std::string("\0\0\0\x18" "ftyp", 8) + std::string(brand); }

TEST(DetectImageMime, EachSignatureAtItsMinimumLengthAndOneByteShort) {
  struct Case {
    const char* name;
    std::string shortest;
    const char* mime;
  };
  const Case cases[] = {
      {"JPEG", bytes("\xFF\xD8\xFF"), "image/jpeg"},
      {"GIF", bytes("GIF8"), "image/gif"},
      {"PNG", bytes("\x89PNG"), "image/png"},
      {"WebP", bytes(std::string_view("RIFF\x10\0\0\0WEBP", 12)), "image/webp"},
      {"TIFF little-endian", bytes(std::string_view("II*\0", 4)), "image/tiff"},
      {"TIFF big-endian", bytes(std::string_view("MM\0*", 4)), "image/tiff"},
      {"BMP", bmp_header(40, 18), "image/bmp"},
      {"HEIC", ftyp("heic"), "image/heic"},
      {"AVIF", ftyp("avif"), "image/avif"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_image_mime(c.shortest), std::optional<std::string_view>(c.mime)) << c.name;
    // For the 18-byte BMP this drops the last byte of the header size, and for HEIC the last
    // letter of the brand.
    EXPECT_EQ(detect_image_mime(std::string_view(c.shortest).substr(0, c.shortest.size() - 1)), std::nullopt)
        << c.name;
  }
}

TEST(DetectImageMime, BmpHeaderSizes) {
  for (std::uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
    EXPECT_EQ(detect_image_mime(bmp_header(size, 18)), std::optional<std::string_view>("image/bmp")) << size;
  // 41 and 100 lie between accepted sizes, so the check has to compare against known sizes, not a
  // range.
  for (std::uint32_t size : {0u, 16u, 41u, 100u, 125u})
    EXPECT_EQ(detect_image_mime(bmp_header(size, 18)), std::nullopt) << size;
  // The header size is a good one, so the nonzero byte 7 alone causes the refusal.
  std::string reserved = bmp_header(40, 18);
  reserved[7] = 1;
  EXPECT_EQ(detect_image_mime(reserved), std::nullopt);
}

TEST(DetectImageMime, NoneForTextIconsAndOtherBrands) {
  EXPECT_EQ(detect_image_mime(""), std::nullopt);
  EXPECT_EQ(detect_image_mime("hello, world: plain text"), std::nullopt);
  EXPECT_EQ(detect_image_mime(std::string("\0\0\1\0\1\0", 6) + std::string(20, 'x')), std::nullopt);  // ICO
  EXPECT_EQ(detect_image_mime(ftyp("isom")), std::nullopt);
  // RIFF also holds other content, so the form name at bytes 8 to 11 has to match too.
  EXPECT_EQ(detect_image_mime(std::string("RIFF\x10\0\0\0WAVE", 12)), std::nullopt);
}

TEST(DetectHeicAvif, Brands) {
  for (const char* brand : {"mif1", "msf1", "heic", "heix", "heim", "heis", "hevc", "hevx"})
    EXPECT_EQ(detect_heic_avif(ftyp(brand)), std::optional<std::string_view>("image/heic")) << brand;
  for (const char* brand : {"avif", "avis"})
    EXPECT_EQ(detect_heic_avif(ftyp(brand)), std::optional<std::string_view>("image/avif")) << brand;
  EXPECT_EQ(detect_heic_avif(ftyp("mp42")), std::nullopt);
  EXPECT_EQ(detect_heic_avif(ftyp("heic").substr(0, 11)), std::nullopt);
}

TEST(RecogniseImageFormat, KnowsTheUndecodedFormatsBySignature) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  // TGA has no signature at its start; it is recognised by these last 18 bytes, 17 characters and
  // a closing zero.
  const std::string tga_footer("TRUEVISION-XFILE.\0", 18);
  const Case cases[] = {
      {"PNG", "\x89PNG\r\n\x1A\n....", ImageFormat::png},
      {"PNG signature cut", "\x89PNG\r\n", std::nullopt},
      {"GIF87a", "GIF87a..", ImageFormat::gif},
      {"GIF8 alone", "GIF8....", std::nullopt},
      {"BMP", "BM", ImageFormat::bmp},
      {"ICO", std::string("\0\0\1\0\2\0", 6), ImageFormat::ico},
      {"ICO with no entries", std::string("\0\0\1\0\0\0", 6), std::nullopt},
      {"PNM P6", "P6\n3 2\n255\n", ImageFormat::pnm},
      {"PNM P7 with a tab", "P7\tWIDTH", ImageFormat::pnm},
      {"P8 is no PNM", "P8\n", std::nullopt},
      {"P6 without white space", "P6x", std::nullopt},
      {"DDS", "DDS |", ImageFormat::dds},
      {"Radiance", "#?RADIANCE\n", ImageFormat::hdr},
      {"Radiance RGBE", "#?RGBE\n", ImageFormat::hdr},
      {"OpenEXR", "\x76\x2F\x31\x01....", ImageFormat::openexr},
      {"Farbfeld", "farbfeld....", ImageFormat::farbfeld},
      {"QOI", "qoif....", ImageFormat::qoi},
      {"AVIF", ftyp("avis"), ImageFormat::avif},
      {"HEIC is not recognised", ftyp("heic"), std::nullopt},
      {"PCX version 5", "\x0A\x05\x01\x08", ImageFormat::pcx},
      {"PCX version 1", "\x0A\x01\x01\x08", std::nullopt},
      {"TGA by its footer", std::string(30, '\0') + tga_footer, ImageFormat::tga},
      {"TGA without a footer", std::string(30, '\0'), std::nullopt},
      {"text", "just some text", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recognise_image_format(c.bytes), c.format) << c.name;
}

TEST(FormatMime, TheTableOfNames) {
  EXPECT_EQ(format_mime(ImageFormat::pnm), "image/x-portable-anymap");
  EXPECT_EQ(format_mime(ImageFormat::tga), "image/x-targa");
  EXPECT_EQ(format_mime(ImageFormat::dds), "image/vnd-ms.dds");
  EXPECT_EQ(format_mime(ImageFormat::ico), "image/x-icon");
  EXPECT_EQ(format_mime(ImageFormat::hdr), "image/vnd.radiance");
  EXPECT_EQ(format_mime(ImageFormat::openexr), "image/x-exr");
  EXPECT_EQ(format_mime(ImageFormat::farbfeld), "application/octet-stream");
  EXPECT_EQ(format_mime(ImageFormat::qoi), "image/x-qoi");
  EXPECT_EQ(format_mime(ImageFormat::pcx), "image/vnd.zbrush.pcx");
}

}  // namespace
}  // namespace zelto::images
