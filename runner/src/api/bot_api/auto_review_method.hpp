// auto_review.set: the identity's auto-review switch and rules, changed in
// the roster here and never forwarded.
#pragma once

#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"

namespace zelto::app {
class App;
}

namespace zelto::bot_api {

// The current settings with the params applied: `is_enabled` only as a
// JSON boolean, `rules` only as an array (its readable elements replace the
// list); other values leave the member as it is.
roster::AutoReview changed_auto_review(roster::AutoReview settings, const json::Value& params);

// Stores the changed settings (roster.changed follows every call, also one
// that changes nothing) and answers {auto_review}; a failed save is
// returned.
Result<json::Value> auto_review_set(app::App& app, const json::Value& params);

// auto_review.set.
std::vector<local_api::MethodEntry> auto_review_methods();

}  // namespace zelto::bot_api
