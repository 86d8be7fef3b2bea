// The short texts a review tells its model: clipped and squashed message
// texts, and the sentence for the user's answer on a card.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::review {

// The text trimmed of Unicode white space; when more than `limit`
// characters (scalar values) remain, the first `limit` and "…". Nothing is
// trimmed after the cut.
std::string clip_text(std::string_view text, std::size_t limit);

// Every run of white space as one space, then clip_text at 300.
std::string squash_text(std::string_view text);

// A text that is not the user's, clipped and then quoted whole: its line
// breaks and other odd characters escaped, so that nothing inside it can
// start a line of its own.
std::string quoted_text(std::string_view text, std::size_t limit);
// squash_text, quoted.
std::string quoted_squashed_text(std::string_view text);

// "User allowed it." for "allowed" and "always", "User did not allow it."
// for "denied", compared exactly; none for any other decision or none.
std::optional<std::string_view> permission_decision_text(std::optional<std::string_view> decision);

}  // namespace zelto::review
