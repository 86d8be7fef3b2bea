// Reading the review model's short JSON answer. The model's text is
// untrusted: only one JSON object whose verdict is exactly "allow" or "ask"
// counts, and anything else reads as unreadable, which the check turns into
// asking the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::review {

inline constexpr std::string_view default_review_reason = "This action needs a look first.";
inline constexpr std::size_t max_rule_characters = 200;

struct ReviewVerdict {
  bool allow = false;
  std::string reason;
  std::optional<std::string> rule;

  friend bool operator==(const ReviewVerdict&, const ReviewVerdict&) = default;
};

// The span from the first "{" to the last "}" read as strict JSON; its
// `verdict`, trimmed and ASCII lower-cased, must be "allow" or "ask".
// A missing or blank `reason` gives default_review_reason; a string `rule`
// goes through clean_suggested_rule. None when unreadable.
std::optional<ReviewVerdict> parse_review_verdict(std::string_view reply);

// White-space runs as one space, trimmed, trailing "." and "。" removed;
// none when empty or longer than 200 characters.
std::optional<std::string> clean_suggested_rule(std::string_view rule);

}  // namespace zelto::review
