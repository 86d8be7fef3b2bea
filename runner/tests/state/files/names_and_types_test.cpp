/*
 * Runs the MIME type guesser, the image size reader and the name cleaners on literal bytes. Small
 * builders put together PNG, JPEG and WebP heads field by field, so a case can spoil or cut one
 * part while the rest stays well formed. The cases stand in tables walked by a loop, and the
 * case's name or input goes into the failure message. Literals that hold zero bytes carry the s
 * suffix, since a plain literal turned into a string would end at the first zero.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "runner/src/state/files/image_size.hpp"
#include "runner/src/state/files/mime_types.hpp"
#include "runner/src/state/files/safe_names.hpp"
#include "runner/src/state/files/workspace_copy.hpp"

namespace zelto::files {
namespace {

using namespace std::string_literals;

TEST(MimeTypes, GuessedFromTheLastExtension) {
  // Case is ignored, so Report.PDF is a PDF. Only the text after the last dot counts: a.pdf.exe is
  // looked up as exe and gets application/octet-stream. A name without a dot is looked up whole,
  // which makes json itself application/json, while an empty name or extension gets the fallback.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.md", "text/markdown"},       {"a.markdown", "text/markdown"}, {"a.txt", "text/plain"},
      {"a.log", "text/plain"},             {"a.csv", "text/csv"},           {"a.htm", "text/html"},
      {"a.html", "text/html"},             {"a.json", "application/json"},  {"Report.PDF", "application/pdf"},
      {"a.zip", "application/zip"},        {"a.png", "image/png"},          {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},            {"a.gif", "image/gif"},          {"a.webp", "image/webp"},
      {"a.heic", "image/heic"},            {"a.svg", "image/svg+xml"},      {"a.mp3", "audio/mpeg"},
      {"a.m4a", "audio/mp4"},              {"a.wav", "audio/wav"},          {"a.mp4", "video/mp4"},
      {"a.mov", "video/quicktime"},        {"json", "application/json"},    {"archive.tar.gz", "application/octet-stream"},
      {"a.", "application/octet-stream"}, {"", "application/octet-stream"}, {"a.pdf.exe", "application/octet-stream"},
      {"a.P\xC3\x84G", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(guess_mime_type(name), mime) << name;
}

void append_big_endian(std::string& to, std::uint32_t value) {
  // The shifts run 24, 16, 8, 0, so 3000, which is 0x0BB8, goes out as 00 00 0B B8.
  for (int shift = 24; shift >= 0; shift -= 8) to += static_cast<char>(value >> shift & 0xFF);
}

// A PNG signature and IHDR chunk, its CRC right unless `crc_off_by` says.
std::string png_head(std::uint32_t width, std::uint32_t height, char depth = 8, char colour = 6,
                     std::uint32_t crc_off_by = 0) {
  std::string head = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s;
  append_big_endian(head, width);
  append_big_endian(head, height);
  head += depth;
  head += colour;
  head += "\0\0\0"s;
  // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and leaves out
  // the length field. It is worked out before the append can move the buffer `typed` points into.
  // With its 4 bytes the head is 33 long, so the 32-byte case lacks just the CRC's last byte.
  const auto* typed = reinterpret_cast<const Bytef*>(head.data() + 12);
  append_big_endian(head, static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), typed, 17)) + crc_off_by);
  return head;
}

// A JPEG start, the given segments, and a frame header with marker `sof`.
std::string jpeg(const std::string& segments, char sof, std::uint16_t width, std::uint16_t height) {
  // The segment length 0x0011 is 17 and counts its own two bytes; the 08 after it is the sample
  // precision. Height comes before width in a JPEG frame, the reverse of the parameter order.
  std::string frame = "\xFF"s + sof + "\x00\x11\x08"s;
  frame += static_cast<char>(height >> 8);
  frame += static_cast<char>(height & 0xFF);
  frame += static_cast<char>(width >> 8);
  frame += static_cast<char>(width & 0xFF);
  // Announces three components but describes one, so the frame stops short of its 17 bytes. The
  // cases with nonzero sides still expect a size.
  return "\xFF\xD8"s + segments + frame + "\x03\x01\x22\x00"s;
}

std::string webp_extended(std::uint32_t width_less_one, std::uint32_t height_less_one) {
  // The chunk size 10 is little-endian, and four bytes of flags follow it, which makes 24 bytes
  // before the two sides.
  std::string head = "RIFF\0\0\0\0WEBPVP8X\x0A\0\0\0\0\0\0\0"s;
  for (const std::uint32_t value : {width_less_one, height_less_one}) {
    // Each side takes three bytes, lowest first, and is stored less one: 799 is 0x031F and goes
    // out as 1F 03 00, to be read back as 800. The whole head is 30 bytes, so the case of 29 cuts
    // the height.
    for (int shift = 0; shift < 24; shift += 8) head += static_cast<char>(value >> shift & 0xFF);
  }
  return head;
}

TEST(ImageSize, SniffedFromTheFirstBytes) {
  // Length 16 is the two length bytes plus 14 of payload, so a reader that skips by the length
  // lands exactly on the next marker.
  const std::string app1 = "\xFF\xE1\x00\x10"s + std::string(14, 'e');
  // C4 lies among the frame markers C0 to CF but holds Huffman tables, so it must be skipped and
  // not read as a size.
  const std::string dht = "\xFF\xC4\x00\x05\x00\x00\x00"s;
  const std::string sof_at_end = "\xFF\xD8\x00\x00\xFF\xC0\x00\x11\x08\x00\x10\x00\x20"s;  // width's last byte last
  struct Case {
    std::string name, data;
    std::optional<PixelSize> size;
  };
  // The depth, colour and range cases carry a matching CRC, so only the field itself can get them
  // refused: truecolour has no 4-bit depth, and 0x80000000 is one past the largest side. GIF sides
  // are little-endian, so 80 02 E0 01 gives 640 by 480. Plain lossy and lossless WebP are expected
  // to give no size.
  const std::vector<Case> cases = {
      {"png", png_head(3000, 2000), PixelSize{3000, 2000}},
      {"png of grey in 1 bit", png_head(20000, 20000, 1, 0), PixelSize{20000, 20000}},
      {"png of 32 bytes", png_head(3000, 2000).substr(0, 32), std::nullopt},
      // Bytes that only begin like a PNG, as a decoder would refuse them.
      {"png of random bytes", "\x89PNG\r\n\x1A\n\xE1\x18\x6B\x40\x14\xD3\x4F\x9D\xE1\x18\x6B\x40\x14\xD3\x4F\x9D"s
                                  "\x57\x2A\x9C\x11\x08\x06\x00\x00\x00\x12\x34\x56\x78\x9A"s,
       std::nullopt},
      {"png with a wrong crc", png_head(3000, 2000, 8, 6, 1), std::nullopt},
      {"png of width 0", png_head(0, 2000), std::nullopt},
      {"png past 2^31 - 1", png_head(0x80000000u, 1), std::nullopt},
      {"png of a depth its colour lacks", png_head(10, 10, 4, 2), std::nullopt},
      {"png of an unknown colour type", png_head(10, 10, 8, 5), std::nullopt},
      {"png with another first chunk", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDX"s + png_head(3, 2).substr(16), std::nullopt},
      {"gif of height 0", "GIF89a\x80\x02\x00\x00"s, std::nullopt},
      {"jpeg of width 0", jpeg("", '\xC0', 0, 44), std::nullopt},
      {"gif", "GIF89a\x80\x02\xE0\x01"s, PixelSize{640, 480}},
      {"gif of 9 bytes", "GIF89a\x80\x02\xE0"s, std::nullopt},
      {"webp extended", webp_extended(799, 599), PixelSize{800, 600}},
      {"webp extended of 29 bytes", webp_extended(799, 599).substr(0, 29), std::nullopt},
      {"webp lossy", "RIFF\0\0\0\0WEBPVP8 \x0A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s, std::nullopt},
      {"webp lossless", "RIFF\0\0\0\0WEBPVP8L\x0A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s, std::nullopt},
      {"jpeg baseline after APP1", jpeg(app1, '\xC0', 1024, 768), PixelSize{1024, 768}},
      {"jpeg progressive", jpeg("", '\xC2', 33, 44), PixelSize{33, 44}},
      {"jpeg with a DHT before the frame", jpeg(dht, '\xC1', 7, 9), PixelSize{7, 9}},
      {"jpeg segment length below 3", jpeg("\xFF\xE0\x00\x01"s, '\xC0', 5, 6), PixelSize{5, 6}},
      {"jpeg frame ending on the last byte", sof_at_end, std::nullopt},
      {"jpeg of 11 bytes", "\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x10\x00\x20"s, std::nullopt},
      {"jpeg segment past the end", "\xFF\xD8\xFF\xE1\xFF\xFF"s + std::string(20, '\0'), std::nullopt},
      {"text", "hello, this is no image at all", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_image_size(c.data), c.size);
  }
}

TEST(SafeNames, FileNamesAndIdentifiers) {
  // Separators and the zero byte each become an underscore, while UTF-8 letters stay. Dots are
  // left alone, so a bare .. comes back unchanged; workspace_file_name below is the one that
  // strips them.
  EXPECT_EQ(safe_file_name("a/b\\c.txt"), "a_b_c.txt");
  EXPECT_EQ(safe_file_name("x\0y"s), "x_y");
  EXPECT_EQ(safe_file_name("r\xC3\xA9sum\xC3\xA9.pdf"), "r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(safe_file_name(".."), "..");

  // One underscore stands for one character, not one byte: the two-byte é gives one, the six bytes
  // of two Japanese characters give two, and a stray FF byte gives one. The literal is split after
  // FF because b would be read as another hex digit.
  const std::vector<std::pair<std::string, std::string>> identifiers = {
      {"my-server", "my_server"}, {"caf\xC3\xA9", "caf_"}, {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},
      {"a.b", "a_b"},             {"", ""},                {"Tool_9", "Tool_9"},
      {"a\xFF" "b", "a_b"},       {"\xF0\x9F\x98\x80", "_"},
  };
  for (const auto& [text, identifier] : identifiers) EXPECT_EQ(ascii_identifier(text), identifier) << text;

  const std::vector<std::pair<std::string, std::string>> workspace_names = {
      {"../secret.txt", "_secret.txt"}, {" .. . ", "file"},       {"", "file"},
      {"...", "file"},                  {".bashrc", "bashrc"},    {"  report 1.pdf \n", "report 1.pdf"},
      {"a/../../b", "a_.._.._b"},       {"x\0y"s, "x_y"},         {"\xC2\xA0.x", "x"},
  };
  for (const auto& [name, file_name] : workspace_names) EXPECT_EQ(workspace_file_name(name), file_name) << name;
}

}  // namespace
}  // namespace zelto::files
