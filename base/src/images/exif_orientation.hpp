// The orientation an image file declares (EXIF tag 274) and turning the
// stored pixels upright.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/src/images/image.hpp"

namespace zelto::images {

// The eight EXIF orientations: how the stored pixels must be turned to be
// seen upright.
enum class Orientation : std::uint8_t {
  identity = 1,
  flip_horizontal = 2,
  rotate_180 = 3,
  flip_vertical = 4,
  transpose = 5,     // mirrored along the main diagonal
  rotate_90_cw = 6,  // stored turned 90° counter-clockwise
  transverse = 7,    // mirrored along the other diagonal
  rotate_270_cw = 8,
};

// The orientation for a tag value; identity for anything outside 1 to 8.
Orientation orientation_from_value(std::uint32_t value);

// Tag 274 of the first directory of a TIFF-structured EXIF block (starting
// with "II*\0" or "MM\0*"; a leading "Exif\0\0" is skipped). Identity when
// the block holds no valid orientation; never reads outside it.
Orientation exif_block_orientation(std::string_view block);

// The orientation of a JPEG: the first APP1 segment holding "Exif\0\0"
// before the image data.
Orientation jpeg_exif_orientation(std::string_view jpeg);

// Whether the orientation swaps width and height.
bool swaps_sides(Orientation orientation);

// The image turned upright (a copy; the identity gives the image unchanged).
Image apply_orientation(Image image, Orientation orientation);

}  // namespace zelto::images
