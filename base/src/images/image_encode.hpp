// Encoding decoded images as PNG and JPEG in memory.
#pragma once

#include <string>

#include "base/src/base/result.hpp"
#include "base/src/images/image.hpp"

namespace zelto::images {

// A PNG of the image (RGB or RGBA, 8 bits, not interlaced) at the default
// compression with adaptive filtering; failures read "it could not be
// written as a PNG: {error}".
Result<std::string> encode_png(const Image& image);

// A JPEG of an RGB image at a quality from 1 to 100 (values outside are
// clamped); failures read "it could not be written as a JPEG: {error}". An
// RGBA image is refused: compose it first (over_white).
Result<std::string> encode_jpeg(const Image& image, int quality);

}  // namespace zelto::images
