/*
 * Checks ids byte by byte and builds slugs code point by code point, with one character test
 * shared by both.
 */
#include "runner/src/plugins/installed/plugin_names.hpp"

#include <algorithm>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::installed {
namespace {

bool is_slug_character(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }

}  // namespace

bool is_valid_plugin_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
           // The unsigned cast keeps bytes above 127 positive, so they fail the test instead of
           // turning into huge code points.
           return is_slug_character(static_cast<unsigned char>(c)) || c == '-';
         });
}

std::string slugify_name(std::string_view name) {
  const std::string lower = text::lower_full(text::trim_unicode(name));
  std::string slug;
  std::size_t offset = 0;
  while (offset < lower.size()) {
    const text::Utf8Char c = text::decode_utf8_at(lower, offset);
    if (c.valid && is_slug_character(c.code_point)) {
      // Nothing is lost in the cast, as the test admits ASCII only.
      slug += static_cast<char>(c.code_point);
    } else if (!slug.empty() && slug.back() != '-') {
      // Written only after a kept character, so "--a  b" becomes "a-b" with no leading or doubled
      // dash.
      slug += '-';
    }
    offset += c.length;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

}  // namespace zelto::installed
