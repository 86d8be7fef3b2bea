// Helpers of the image tests: comparing decoded pixels, reading fixture
// files, and making small images with known pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/images/image.hpp"

namespace zelto::testing {

// The image as RGBA bytes (RGB gains alpha 255).
std::vector<std::uint8_t> rgba_bytes(const images::Image& image);

// Empty when the two RGBA buffers of a width × height image agree pixel for
// pixel (pixels fully transparent in both agree whatever their colour);
// otherwise a description of the first difference.
std::string compare_rgba(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected,
                         std::uint32_t width);

// Peak signal-to-noise ratio in dB of two equally sized sample buffers
// (infinity when equal).
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

std::string read_binary(const std::filesystem::path& path);

// An image whose pixels follow a smooth pattern of gradients, RGB or RGBA.
images::Image pattern_image(std::uint32_t width, std::uint32_t height, bool alpha = false);

// An image of deterministic noise: no encoder can make it small.
images::Image noise_image(std::uint32_t width, std::uint32_t height, bool alpha = false, std::uint32_t seed = 1);

// A 24-bit bottom-up BMP of an RGB image.
std::string bmp_bytes(const images::Image& image);

// The JPEG with an APP1 segment declaring the EXIF orientation inserted
// after its start marker.
std::string with_exif_orientation(std::string_view jpeg, std::uint16_t orientation);

// The start of a PNG: signature and an IHDR chunk claiming that size (8-bit,
// the colour type given: 2 RGB, 6 RGBA) with its CRC, and no image data.
std::string png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type);

}  // namespace zelto::testing
