// An image attachment prepared for a model, and the cache file that keeps
// the outcome of preparing it ("{attachment id}.inline.json" in the files
// folder), so that each image is prepared once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

struct Inline {
  std::string data;       // the bytes in standard Base64 with "=" padding
  std::string mime_type;  // of those bytes: "image/png", "image/jpeg"
  // Told to the model with the image, such as that it was scaled down.
  std::optional<std::string> note;

  friend bool operator==(const Inline&, const Inline&) = default;
};

// What preparing an image gave: the prepared image, or why there is none
// (the error's message: "it could not be made small enough").
using InlineOutcome = Result<Inline>;

}  // namespace zelto::chat

namespace zelto::json {
// `note` is always written, null when absent; the array form must give
// all three.
template <>
inline constexpr auto fields<chat::Inline> = record("Inline",
    field("data", &chat::Inline::data),
    field("mime_type", &chat::Inline::mime_type),
    field("note", &chat::Inline::note, null_when_absent, required_in_array));
}  // namespace zelto::json

namespace zelto::chat {

void write_inline_json(std::string& out, const Inline& image);
// An object (`note` may be missing) or an array of exactly three.
Result<Inline> read_inline_json(std::string_view text);

// The cache file's text: {"Ok": the Inline} or {"Err": the reason},
// two-space indent, no line break after the last brace.
std::string inline_cache_json(const InlineOutcome& outcome);
// Only an object with exactly one member, "Ok" holding an Inline or "Err"
// holding text, reads; the outer Result fails for anything else, which the
// caller takes as no cache file.
Result<InlineOutcome> read_inline_cache_json(std::string_view text);

}  // namespace zelto::chat
