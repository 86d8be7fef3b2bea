// Telling image formats apart by their leading bytes.
//
// Two sniffers with different jobs: detect_image_mime answers whether a file
// should be shown to the model as an image (the read tool's test), while
// recognise_image_format finds the decoder for bytes already meant to be an
// image, and also knows formats that are recognised only to be refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelto::images {

enum class ImageFormat : std::uint8_t {
  png,
  jpeg,
  gif,
  webp,
  pnm,
  tiff,
  tga,
  dds,
  bmp,
  ico,
  hdr,
  openexr,
  farbfeld,
  avif,
  qoi,
  pcx,
};

// The MIME type messages and notes use for the format ("image/png",
// "image/vnd-ms.dds", "application/octet-stream" for Farbfeld, …).
std::string_view format_mime(ImageFormat format);

// Whether Zelto has a decoder for the format: PNG, JPEG, GIF, WebP, TIFF,
// BMP and ICO.
bool is_decodable(ImageFormat format);

// The format whose signature the bytes carry, or none. TGA, which has no
// leading signature, is known only by its "TRUEVISION-XFILE.\0" footer.
std::optional<ImageFormat> recognise_image_format(std::string_view bytes);

// The MIME type of an image the read tool sends as an attachment, from the
// leading bytes only: JPEG, GIF, PNG, WebP, TIFF and BMP signatures, each
// only when the file is at least as long as its test needs, then
// detect_heic_avif. None for anything else (ICO included).
std::optional<std::string_view> detect_image_mime(std::string_view bytes);

// "image/avif" for an ISO media file whose "ftyp" brand is avif or avis,
// "image/heic" for mif1, msf1, heic, heix, heim, heis, hevc and hevx; none
// otherwise (or below 12 bytes).
std::optional<std::string_view> detect_heic_avif(std::string_view bytes);

}  // namespace zelto::images
