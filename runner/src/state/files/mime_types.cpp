/*
 * Finds a type by scanning a fixed table for the name's ending, with a generic binary type as the
 * fallback.
 */
#include "runner/src/state/files/mime_types.hpp"

#include <array>
#include <utility>

#include "base/src/text/ascii_case.hpp"

namespace zelto::files {
namespace {

// The size must match the rows. Too many rows do not compile, and too few leave pairs of empty
// strings at the end, whose empty key could match a name that ends in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> mime_by_extension = {{
    {"md", "text/markdown"},       {"markdown", "text/markdown"}, {"txt", "text/plain"},
    {"log", "text/plain"},         {"csv", "text/csv"},           {"htm", "text/html"},
    {"html", "text/html"},         {"json", "application/json"},  {"pdf", "application/pdf"},
    {"zip", "application/zip"},    {"png", "image/png"},          {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},        {"gif", "image/gif"},          {"webp", "image/webp"},
    {"heic", "image/heic"},        {"svg", "image/svg+xml"},      {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},          {"wav", "audio/wav"},          {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
}};

}  // namespace

std::string_view guess_mime_type(std::string_view name) {
  // Only the last dot counts: in "archive.tar.zip" it is at 11, so the extension is "zip".
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (const auto& [known, mime] : mime_by_extension) {
    if (text::equal_ignoring_ascii_case(known, extension)) return mime;
  }
  return "application/octet-stream";
}

}  // namespace zelto::files
