// The decoder of each format, behind decode_image. Each one checks the
// decoded size (check_decoded_size) from the header before it allocates
// pixels, and reports failures as the intake's reason texts.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/images/image_decode.hpp"

namespace zelto::images {

Result<DecodedImage> decode_png(std::string_view bytes);
Result<DecodedImage> decode_jpeg(std::string_view bytes);
Result<DecodedImage> decode_gif(std::string_view bytes);
Result<DecodedImage> decode_webp(std::string_view bytes);
Result<DecodedImage> decode_tiff(std::string_view bytes);
Result<DecodedImage> decode_bmp(std::string_view bytes);
Result<DecodedImage> decode_ico(std::string_view bytes);

// A device-independent bitmap as an ICO entry holds it: the info header
// without the file header, the height doubled, and after the colour data a
// 1-bit AND mask that makes its set pixels transparent (32-bit entries keep
// their own alpha). Always RGBA.
Result<Image> decode_icon_dib(std::string_view bytes);

}  // namespace zelto::images
