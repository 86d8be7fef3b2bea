/*
 * Cuts a short window of words out of a message's text around the first token that holds a
 * searched word, and marks with an ellipsis each side where text was left out.
 */
#include "runner/src/state/store/search_snippet.hpp"

#include <algorithm>
#include <vector>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::store {
namespace {

constexpr std::size_t tokens_before_hit = 8;
constexpr std::size_t window_after_hit = 16;  // the hit and fifteen more

// The match is a substring one, so the word "cat" hits the token "Concatenate". Only the token is
// lower-cased here, so a word with capitals would never match.
bool holds_any(std::string_view token, std::span<const std::string> words) {
  const std::string lower = text::lower_full(token);
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lower.find(word) != std::string::npos; });
}

}  // namespace

std::string make_search_snippet(std::string_view text, std::span<const std::string> words) {
  const std::vector<std::string_view> tokens = text::split_unicode_white_space(text);
  if (tokens.empty()) return "";
  // Stays 0 when no token matches, which makes the snippet the start of the text.
  std::size_t hit = 0;
  for (std::size_t index = 0; index < tokens.size(); ++index) {
    if (holds_any(tokens[index], words)) {
      hit = index;
      break;
    }
  }
  // The comparison keeps the unsigned subtraction from wrapping: hit 3 gives 0, hit 20 gives 12.
  const std::size_t first = hit > tokens_before_hit ? hit - tokens_before_hit : 0;
  // One past the last token shown. With hit 20 of 100 tokens the window is 12 to 35, so both
  // ellipses appear.
  const std::size_t end = std::min(tokens.size(), hit + window_after_hit);
  std::string snippet;
  if (first > 0) {
    snippet += snippet_ellipsis;
    snippet += ' ';
  }
  for (std::size_t index = first; index < end; ++index) {
    if (index > first) snippet += ' ';
    snippet += tokens[index];
  }
  if (end < tokens.size()) {
    snippet += ' ';
    snippet += snippet_ellipsis;
  }
  return snippet;
}

}  // namespace zelto::store
