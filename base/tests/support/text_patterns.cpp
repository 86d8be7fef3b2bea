#include "base/tests/support/text_patterns.hpp"

#include <stdexcept>

#include "base/src/text/regex.hpp"

namespace zelto::testing {

namespace {

Regex compiled_pattern(std::string_view pattern) {
  Result<Regex> regex = Regex::compile(pattern);
  if (!regex.ok()) {
    throw std::invalid_argument("test pattern " + std::string(pattern) + ": " + regex.error().full_text());
  }
  return std::move(*regex);
}

}  // namespace

bool matches_whole(std::string_view text, std::string_view pattern) {
  const std::string anchored = "\\A(?:" + std::string(pattern) + ")\\z";
  return compiled_pattern(anchored).search(text);
}

std::string replace_matches(std::string_view text, std::string_view pattern, std::string_view replacement) {
  const Regex regex = compiled_pattern(pattern);
  std::string replaced;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::optional<Regex::Groups> match = regex.find(text, from);
    if (!match) break;
    const Regex::Span whole = *match->front();
    replaced.append(text.substr(from, whole.begin - from));
    replaced.append(replacement);
    if (whole.end == whole.begin) {
      // An empty match moves on by one byte, keeping it.
      if (whole.end < text.size()) replaced.push_back(text[whole.end]);
      from = whole.end + 1;
      continue;
    }
    from = whole.end;
  }
  if (from < text.size()) replaced.append(text.substr(from));
  return replaced;
}

}  // namespace zelto::testing
