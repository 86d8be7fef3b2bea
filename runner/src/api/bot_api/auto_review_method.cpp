/*
 * Serves auto_review.set as read, change, save and answer: the roster's current settings are
 * copied, the params are laid over the copy, and the whole is stored. The answer is written from
 * that same copy, and only once the save has succeeded.
 */
#include "runner/src/api/bot_api/auto_review_method.hpp"

#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/records/roster/lenient_review_rules.hpp"

namespace zelto::bot_api {

// Works on its own copy, so nothing is stored here. With {"is_enabled": "yes", "rules": []} the
// switch keeps its value, since a string is not a boolean, while the empty array counts as given
// and replaces the rules.
roster::AutoReview changed_auto_review(roster::AutoReview settings, const json::Value& params) {
  if (const json::Value* enabled = api_params::find_param(params, "is_enabled"); enabled && enabled->is_bool()) {
    settings.is_enabled = enabled->as_bool();
  }
  if (const json::Value* rules = api_params::find_param(params, "rules"); rules && rules->is_array()) {
    settings.rules = roster::collect_review_rules(rules->as_array());
  }
  return settings;
}

Result<json::Value> auto_review_set(app::App& app, const json::Value& params) {
  roster::AutoReview settings = changed_auto_review(roster::auto_review_settings(app), params);
  ZELTO_TRY_STATUS(roster::set_auto_review(app, settings));
  json::Object answer;
  answer.set("auto_review", roster::write_auto_review_value(settings));
  return json::Value(std::move(answer));
}

std::vector<local_api::MethodEntry> auto_review_methods() {
  return {{"auto_review.set", local_api::blocking_method(auto_review_set)}};
}

}  // namespace zelto::bot_api
