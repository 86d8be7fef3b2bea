/*
 * Converts the auto-review settings to and from JSON; both directions use the header's field
 * tables, so a member added there reaches every function here.
 */
#include "runner/src/state/records/roster/auto_review.hpp"

namespace zelto::roster {

void write_auto_review_json(std::string& out, const AutoReview& settings) { json::append_json(out, settings); }

std::string auto_review_json(const AutoReview& settings) { return json::to_json(settings); }

json::Value write_auto_review_value(const AutoReview& settings) { return json::to_value(settings); }

Result<AutoReview> read_auto_review_json(std::string_view text) { return json::from_json<AutoReview>(text); }

}  // namespace zelto::roster
