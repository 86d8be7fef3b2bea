/*
 * Tells image formats apart by comparing fixed byte positions with known signatures, without
 * parsing further. recognise_image_format tries its tests in order and the first match wins, with
 * the weaker signatures late; is_decodable then says whether a match can be decoded and
 * format_mime names it. detect_image_mime runs its own tests and ends in detect_heic_avif, so the
 * two sniffers can disagree about the same bytes. They share the small helpers at the top and keep
 * no state between calls.
 */
#include "base/src/images/image_format.hpp"

#include <array>

#include "base/src/images/little_endian.hpp"

namespace zelto::images {
namespace {

// substr cuts the count at the end of the view, so input shorter than the prefix compares unequal.
// A substr that starts past the end throws instead, which is why tests at offset 4 or 8 check the
// length first.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Needs 'P', a digit from 1 to 7 and one white-space byte: "P6\n" matches, "P8\n" and "P6x" do
// not.
bool is_pnm(std::string_view bytes) {
  if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') return false;
  switch (bytes[2]) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return true;
    default: return false;
  }
}

// Three bytes are a weak signature, so this test runs after the longer ones.
bool is_pcx(std::string_view bytes) {
  if (bytes.size() < 3 || bytes[0] != '\x0A' || bytes[2] != '\x01') return false;
  switch (bytes[1]) {
    case 0: case 2: case 3: case 4: case 5: return true;
    default: return false;
  }
}

// The length 4 is spelled out because the literal holds zero bytes and would otherwise end at the
// first. Bytes 4 and 5 count the images; a directory of none is not taken for an ICO.
bool is_ico(std::string_view bytes) {
  return bytes.size() >= 6 && starts_with(bytes, std::string_view("\0\0\1\0", 4)) && (bytes[4] != 0 || bytes[5] != 0);
}

// The brand is the four bytes after "ftyp"; the box size in the first four is not checked. The
// returned view points into the caller's bytes.
std::optional<std::string_view> ftyp_brand(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return std::nullopt;
  return bytes.substr(8, 4);
}

// 17 visible characters and the closing zero byte make 18; without the explicit length the zero
// would be lost.
constexpr std::string_view kTgaFooter{"TRUEVISION-XFILE.\0", 18};

}  // namespace

std::string_view format_mime(ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return "image/png";
    case ImageFormat::jpeg: return "image/jpeg";
    case ImageFormat::gif: return "image/gif";
    case ImageFormat::webp: return "image/webp";
    case ImageFormat::pnm: return "image/x-portable-anymap";
    case ImageFormat::tiff: return "image/tiff";
    case ImageFormat::tga: return "image/x-targa";
    case ImageFormat::dds: return "image/vnd-ms.dds";
    case ImageFormat::bmp: return "image/bmp";
    case ImageFormat::ico: return "image/x-icon";
    case ImageFormat::hdr: return "image/vnd.radiance";
    case ImageFormat::openexr: return "image/x-exr";
    case ImageFormat::farbfeld: return "application/octet-stream";
    case ImageFormat::avif: return "image/avif";
    case ImageFormat::qoi: return "image/x-qoi";
    case ImageFormat::pcx: return "image/vnd.zbrush.pcx";
  }
  return "application/octet-stream";
}

// A format added to the enum counts as not decodable until it is listed here.
bool is_decodable(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
    case ImageFormat::jpeg:
    case ImageFormat::gif:
    case ImageFormat::webp:
    case ImageFormat::tiff:
    case ImageFormat::bmp:
    case ImageFormat::ico: return true;
    default: return false;
  }
}

// Expects the whole file when it can get it: the TGA footer sits in the last 18 bytes, so the head
// of a longer TGA file gives none.
std::optional<ImageFormat> recognise_image_format(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return ImageFormat::png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::gif;
  // Bytes 4 to 7 hold the RIFF length and are skipped; "RIFF" alone would also match other
  // containers such as WAV.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::webp;
  if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)))
    return ImageFormat::tiff;
  // Two letters are enough here, while detect_image_mime asks for more before it calls a file a
  // BMP.
  if (starts_with(bytes, "BM")) return ImageFormat::bmp;
  if (is_ico(bytes)) return ImageFormat::ico;
  if (is_pnm(bytes)) return ImageFormat::pnm;
  if (starts_with(bytes, "DDS ")) return ImageFormat::dds;
  if (starts_with(bytes, "#?RADIANCE") || starts_with(bytes, "#?RGBE")) return ImageFormat::hdr;
  if (starts_with(bytes, "\x76\x2F\x31\x01")) return ImageFormat::openexr;
  if (starts_with(bytes, "farbfeld")) return ImageFormat::farbfeld;
  if (starts_with(bytes, "qoif")) return ImageFormat::qoi;
  // HEIC brands give none here, so callers that want to name HEIC ask detect_heic_avif themselves.
  if (auto brand = ftyp_brand(bytes); brand && (*brand == "avif" || *brand == "avis")) return ImageFormat::avif;
  if (is_pcx(bytes)) return ImageFormat::pcx;
  if (bytes.size() >= kTgaFooter.size() && bytes.substr(bytes.size() - kTgaFooter.size()) == kTgaFooter)
    return ImageFormat::tga;
  return std::nullopt;
}

std::optional<std::string_view> detect_image_mime(std::string_view bytes) {
  if (bytes.size() >= 3 && starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.size() >= 4 && starts_with(bytes, "GIF8")) return "image/gif";
  if (bytes.size() >= 4 && starts_with(bytes, "\x89PNG")) return "image/png";
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (bytes.size() >= 4 &&
      (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4))))
    return "image/tiff";
  // 18 bytes reach the end of the header size, four bytes at offset 14. The zero field at offset 6
  // and a known header size keep plain text that begins with "BM" from passing as an image.
  if (bytes.size() >= 18 && starts_with(bytes, "BM") && u32_at(bytes, 6) == 0) {
    static constexpr std::array<std::uint32_t, 7> kHeaderSizes = {12, 40, 52, 56, 64, 108, 124};
    const std::uint32_t header_size = u32_at(bytes, 14);
    for (std::uint32_t size : kHeaderSizes)
      if (header_size == size) return "image/bmp";
  }
  return detect_heic_avif(bytes);
}

std::optional<std::string_view> detect_heic_avif(std::string_view bytes) {
  const auto brand = ftyp_brand(bytes);
  if (!brand) return std::nullopt;
  if (*brand == "avif" || *brand == "avis") return "image/avif";
  static constexpr std::array<std::string_view, 8> kHeicBrands = {"mif1", "msf1", "heic", "heix",
                                                                  "heim", "heis", "hevc", "hevx"};
  for (std::string_view heic : kHeicBrands)
    if (*brand == heic) return "image/heic";
  return std::nullopt;
}

}  // namespace zelto::images
