// The image intake: makes any image a bot meets (a file it reads, a chat
// attachment, an MCP result, a script's image) acceptable to every model
// provider, or says why it cannot, in words that fit into a sentence for the
// model ("it is not an image Zelto can read").
//
// Acceptable means PNG, JPEG or WebP, the longer side at most 2000 pixels,
// the Base64 text at most 4,718,592 characters. Such an image passes through
// byte for byte when it is also upright; any other is decoded, turned
// upright, scaled down and re-encoded as PNG or JPEG, with a note telling
// the model what changed. Pure computation: no state, no files, no logging;
// any number may run at once. Callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::images {

inline constexpr std::uint32_t kMaxImageSide = 2000;
inline constexpr std::uint64_t kMaxImageBase64Chars = 4718592;

struct ImageIntake {
  std::string bytes;
  std::string mime;                 // "image/png", "image/jpeg" or "image/webp"
  std::optional<std::string> note;  // several notes joined with "\n"
  bool passed_through = false;      // `bytes` are the input, unchanged
};

// The same with the bytes in standard Base64 ("=" padded).
struct Base64Image {
  std::string data;
  std::string mime;
  std::optional<std::string> note;
};

// One encoding the shrinking loop made.
struct EncodeAttempt {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string_view mime;  // "image/png" or "image/jpeg"
  int quality = 0;        // JPEG quality; 0 for PNG
  std::size_t bytes = 0;
};

struct IntakeSettings {
  // The most Base64 characters an image may take; lowered in tests to drive
  // the shrinking loop with small images.
  std::uint64_t max_base64_chars = kMaxImageBase64Chars;
  // Told of every encoding the loop makes, in order.
  std::function<void(const EncodeAttempt&)> on_attempt;
};

// The intake, or its reason as the error message: "it is not an image
// Zelto can read", "Zelto cannot read {mime} images", "it is {w}×{h} pixels,
// too large to read", "it could not be read: {error}", "it is an {mime}
// image, which Zelto converts only on a Mac", "it could not be written as a
// PNG: {error}" / "… as a JPEG: {error}", "it could not be made small
// enough".
Result<ImageIntake> prepare_image(std::string_view bytes, const IntakeSettings& settings = {});
inline Result<ImageIntake> prepare_image(std::span<const std::uint8_t> bytes, const IntakeSettings& settings = {}) {
  return prepare_image(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), settings);
}

// prepare_image with the result in Base64; the reason unchanged.
Result<Base64Image> prepare_image_base64(std::string_view bytes, const IntakeSettings& settings = {});
inline Result<Base64Image> prepare_image_base64(std::span<const std::uint8_t> bytes,
                                                const IntakeSettings& settings = {}) {
  return prepare_image_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), settings);
}

}  // namespace zelto::images
