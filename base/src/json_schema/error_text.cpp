#include "base/src/json_schema/error_text.hpp"

#include <fmt/format.h>

#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::json_schema {
namespace {

std::string cut(std::string_view text) { return zelto::text::truncate_chars_with_ellipsis(text, kExcerptCharacters); }

}  // namespace

std::string excerpt(const json::Value& value) {
  if (value.is_string()) return excerpt(std::string_view(value.as_string()));
  return cut(json::write_compact(value));
}

std::string excerpt(std::string_view text) {
  // Every character writes as at least one, so the first 80 characters of
  // the text decide the first 80 of its JSON form; the rest is never written.
  std::size_t keep = zelto::text::utf8_prefix_length(text, kExcerptCharacters);
  return cut(json::write_compact(json::Value(text.substr(0, keep))));
}

std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

}  // namespace zelto::json_schema
