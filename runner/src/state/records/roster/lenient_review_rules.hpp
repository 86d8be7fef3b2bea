// Auto-review rules as a local client sends them in `auto_review.set`: read
// leniently, so that a client's sloppy or partial rule list still gives the
// rules it plainly means and never fails the request.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"

namespace zelto::roster {

// One rule from one JSON value, or nothing when it has no usable text:
//   text      a string, trimmed of Unicode white space; missing, not a
//             string or blank gives no rule
//   behavior  "ask" only for exactly "ask"; anything else is "allow"
//   id        a non-empty string as it stands, else a new UUID text
//   tool      a string as it stands ("" included), else absent
std::optional<AutoReviewRule> read_lenient_review_rule(const json::Value& value);

// The rules of the elements that give one, in their order. Never fails.
std::vector<AutoReviewRule> collect_review_rules(std::span<const json::Value> elements);

}  // namespace zelto::roster
