/*
 * Looks for a reason to refuse an image using its first bytes and its file size alone.
 * check_image_header goes from the HEIC and AVIF brands to the file size, the format and its
 * decoder, then lets one reader per format pull out the declared dimensions for
 * check_decoded_size. A reader that finds too few bytes or an unexpected layout returns none, and
 * the image goes on to the decoder. An ok status therefore means only that nothing spoke against
 * the image yet. The readers rely on the signature having been matched before them.
 */
#include "base/src/images/image_header.hpp"

#include <fmt/format.h>
#include <webp/decode.h>

#include <optional>

#include "base/src/images/image_decode.hpp"
#include "base/src/images/image_format.hpp"

namespace zelto::images {
namespace {

// The sides are 64 bits wide so that every 32-bit header value fits, including a negated BMP
// height. Too high a bytes_per_pixel would refuse images that the decoder accepts.
struct DeclaredSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bytes_per_pixel = 1;  // the fewest the decoder may make of it
};

// The caller makes sure that at + bytes lies within b; at most four bytes fit the result. The
// bytes 01 2C give 1 × 256 + 44 = 300. The cast to unsigned char keeps a byte of 0x80 or more from
// spreading its sign bit over the value.
std::uint32_t big_endian(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
  return value;
}

// Starts from the last byte, so 2C 01 gives 300.
std::uint32_t little_endian(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
  return value;
}

std::optional<DeclaredSize> png_size(std::string_view b) {
  // The signature (8 bytes) and the chunk length (4) come before "IHDR"; width, height, bit depth
  // and colour type follow at 16, 20, 24 and 25, hence 26 bytes.
  if (b.size() < 26 || b.substr(12, 4) != "IHDR") return std::nullopt;
  // Colour type 0 (grey) decodes to one byte a pixel, 4 (grey and alpha)
  // to two, the others to three or four.
  const unsigned char colour = static_cast<unsigned char>(b[25]);
  const std::uint64_t bytes = colour == 0 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 3;
  return DeclaredSize{big_endian(b, 16, 4), big_endian(b, 20, 4), bytes};
}

// Takes the size of the whole canvas, right after the six-byte signature, not that of a single
// frame.
std::optional<DeclaredSize> gif_size(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  return DeclaredSize{little_endian(b, 6, 2), little_endian(b, 8, 2), 4};
}

std::optional<DeclaredSize> bmp_size(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  // A header of 12 bytes stores 16-bit sides at 18 and 20; the others store 32-bit sides at 18 and
  // 22, so 26 bytes serve both.
  if (little_endian(b, 14, 4) == 12) return DeclaredSize{little_endian(b, 18, 2), little_endian(b, 20, 2), 3};
  // The height is signed: negative for rows stored top down.
  const auto height = static_cast<std::int32_t>(little_endian(b, 22, 4));
  const auto width = static_cast<std::int32_t>(little_endian(b, 18, 4));
  if (width < 0) return std::nullopt;  // the decoder refuses it in its own words
  // The height is widened before it is negated, because -2147483648 has no positive counterpart in
  // 32 bits. A height of -600 becomes 600.
  return DeclaredSize{static_cast<std::uint64_t>(width),
                      height < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(height))
                                 : static_cast<std::uint64_t>(height),
                      3};
}

std::optional<DeclaredSize> webp_size(std::string_view b) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &features) != VP8_STATUS_OK)
    return std::nullopt;
  return DeclaredSize{static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height),
                      features.has_alpha || features.has_animation ? 4u : 3u};
}

// The frame header (SOF0 to SOF15) after the segments the head holds.
std::optional<DeclaredSize> jpeg_size(std::string_view b) {
  // Skips the two-byte start marker. Each round then needs four bytes: 0xFF, the marker and a
  // two-byte length.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
    const unsigned char marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const std::uint32_t length = big_endian(b, at + 2, 2);
    // C4, C8 and CC lie in the same range but are not frame headers: Huffman tables, a reserved
    // code and arithmetic coding conditions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Within the segment the height is at 5, before the width at 7, and the component count at
      // 9.
      if (at + 10 > b.size()) return std::nullopt;
      const unsigned char components = static_cast<unsigned char>(b[at + 9]);
      return DeclaredSize{big_endian(b, at + 7, 2), big_endian(b, at + 5, 2), components >= 4 ? 4u : components == 1 ? 1u : 3u};
    }
    // After the end marker or the start of scan data no frame header can be expected. A length
    // counts its own two bytes, so less than 2 is malformed.
    if (marker == 0xD9 || marker == 0xDA || length < 2) return std::nullopt;
    // The length leaves out the marker: a segment at 2 with length 16 ends at 20, where the next
    // one starts.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<DeclaredSize> declared_size(std::string_view head, ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return png_size(head);
    case ImageFormat::gif: return gif_size(head);
    case ImageFormat::bmp: return bmp_size(head);
    case ImageFormat::webp: return webp_size(head);
    case ImageFormat::jpeg: return jpeg_size(head);
    default: return std::nullopt;  // TIFF keeps its size anywhere in the file
  }
}

}  // namespace

Status check_image_header(std::string_view head, std::uint64_t file_size) {
  // Comes before the format test, which does not know HEIC and would give AVIF the general "cannot
  // read" reason.
  if (auto mime = detect_heic_avif(head))
    return fail(fmt::format("it is an {} image, which Zelto converts only on a Mac", *mime));
  if (file_size > kMaxImageFileBytes) return fail(fmt::format("it is {} bytes, too large to read", file_size));
  const auto format = recognise_image_format(head);
  if (!format) return ok_status();  // the intake gives its own reason
  if (!is_decodable(*format)) return fail(fmt::format("Zelto cannot read {} images", format_mime(*format)));
  if (auto size = declared_size(head, *format)) return check_decoded_size(size->width, size->height, size->bytes_per_pixel);
  return ok_status();
}

}  // namespace zelto::images
