// The cache file of an attachment's image as prepared for a model, so that
// each image is decoded and scaled once, not at every turn.
#pragma once

#include <filesystem>
#include <optional>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/chat/inline_image.hpp"

namespace zelto::files {

// The largest cache file read: a prepared image's Base64 text is at most
// 4.5 MiB, so anything larger is no cache of ours.
inline constexpr std::uint64_t max_image_outcome_bytes = 8 << 20;

// {"Ok": {data, mime_type, note}} or {"Err": reason}, indented, replaced
// whole; the write's error.
Status save_image_outcome(const std::filesystem::path& path, const chat::InlineOutcome& outcome);

// The kept outcome; none for a missing, unreadable, oversized or malformed
// file (the image is then prepared again).
std::optional<chat::InlineOutcome> load_image_outcome(const std::filesystem::path& path);

}  // namespace zelto::files
