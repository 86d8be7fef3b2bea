// Resizing with a separable Lanczos filter of radius 3.
#pragma once

#include <cstdint>

#include "base/src/images/image.hpp"

namespace zelto::images {

// The image resized to width × height (both at least 1). When shrinking,
// the filter widens by the scale so every source pixel contributes. RGBA is
// filtered with premultiplied alpha, so transparent pixels do not darken
// the edges next to them. Works row by row: besides the result it holds
// only a few filtered rows, a float copy of one source row and the taps,
// which grow with input side over output side along each axis; the
// decoders' shape limit (kMaxAspectRatio) keeps all of it to tens of MiB
// for any image within the decoding limit.
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace zelto::images
