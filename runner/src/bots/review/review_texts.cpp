/*
 * Shortens and quotes texts for the review model and words the user's earlier decisions, with
 * clip_text as the one place where a length limit is applied.
 */
#include "runner/src/bots/review/review_texts.hpp"

#include "base/src/text/quote_text.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::review {
namespace {

constexpr std::size_t squashed_limit = 300;

}  // namespace

std::string clip_text(std::string_view text, std::size_t limit) {
  return text::truncate_chars_with_ellipsis(text::trim_unicode(text), limit);
}

std::string squash_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (const std::string_view word : text::split_unicode_white_space(text)) {
    // The space goes in before each word but the first, so "a \n b" becomes "a b" with no space at
    // either end.
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return clip_text(joined, squashed_limit);
}

// Clipping before quoting keeps the cut from splitting an escape; the quoted result can therefore
// be longer than the limit.
std::string quoted_text(std::string_view text, std::size_t limit) { return text::quote_text(clip_text(text, limit)); }

std::string quoted_squashed_text(std::string_view text) { return text::quote_text(squash_text(text)); }

std::optional<std::string_view> permission_decision_text(std::optional<std::string_view> decision) {
  if (!decision) return std::nullopt;
  if (*decision == "allowed" || *decision == "always") return "User allowed it.";
  if (*decision == "denied") return "User did not allow it.";
  return std::nullopt;
}

}  // namespace zelto::review
