#include "agent/src/json_schema/error_text.hpp"

#include <fmt/format.h>

#include "agent/src/json/write.hpp"

namespace zelto::json_schema {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte length of the first `count` code points of `text` (all of it when
// shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  std::size_t seen = 0;
  while (bytes < text.size()) {
    if (!continuation(static_cast<unsigned char>(text[bytes]))) {
      if (seen == count) break;
      ++seen;
    }
    ++bytes;
  }
  return bytes;
}

std::string cut(std::string text) {
  std::size_t keep = prefix_bytes(text, kExcerptCharacters);
  if (keep == text.size()) return text;
  text.resize(keep);
  text += "…";
  return text;
}

}  // namespace

std::string excerpt(const json::Value& value) {
  if (value.is_string()) return excerpt(std::string_view(value.as_string()));
  return cut(json::write_compact(value));
}

std::string excerpt(std::string_view text) {
  // Every character writes as at least one, so the first 80 characters of
  // the text decide the first 80 of its JSON form; the rest is never written.
  std::size_t keep = prefix_bytes(text, kExcerptCharacters);
  return cut(json::write_compact(json::Value(text.substr(0, keep))));
}

std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

}  // namespace zelto::json_schema
