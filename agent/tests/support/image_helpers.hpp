// Helpers of the image tests: comparing decoded pixels, reading fixture
// files, and making small images with known pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/images/image.hpp"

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

}  // namespace zelto::testing
