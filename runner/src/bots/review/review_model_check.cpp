/*
 * Puts one action before a model and turns the answer into an outcome. run_auto_review copies the
 * settings, picks the model and its provider, gathers the context, sends a single request and
 * parses the reply; a provider, request or parse that fails becomes an Ask with a reason. A
 * readable verdict goes to outcome_of_verdict, which compares a suggested rule with the user's
 * own. The context step borrows `input`, so fields are moved out of it afterwards.
 */
#include "runner/src/bots/review/review_model_check.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "agent/src/compaction/reply_stream.hpp"
#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/utf8.hpp"
#include "runner/src/bots/review/review_prompt.hpp"
#include "runner/src/bots/review/review_verdict.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/credentials/provider_models.hpp"
#include "base/src/text/known_secrets.hpp"

namespace zelto::review {
namespace {

constexpr std::uint64_t review_output_tokens = 4096;
constexpr std::string_view no_answer_text = "no answer";

// Writes "temperature": 0 into the body whatever the provider put there, so
// a model without thinking levels answers its check deterministically.
class ZeroTemperature final : public agent::RequestHooks {
 public:
  void on_payload(json::Value& body) override {
    if (body.is_object()) body.as_object().set("temperature", json::Value(0));
  }
};

// The reply as logged: a reply may quote the command and its tokens.
std::string loggable_reply(std::string_view reply) {
  // Scrubbing comes before cutting: a secret split at the 500th character might no longer be
  // recognised, and its first part would reach the log.
  return text::truncate_chars(text::scrub_outside_text(reply), max_reply_log_characters);
}

review_outcome::Ask ask(std::string reason) { return review_outcome::Ask{std::move(reason), std::nullopt}; }

bool failed(const agent::AssistantMessage& reply) {
  return reply.stop_reason == agent::StopReason::Error || reply.stop_reason == agent::StopReason::Aborted;
}

}  // namespace

std::shared_ptr<agent::RequestHooks> zero_temperature_hooks() { return std::make_shared<ZeroTemperature>(); }

std::string could_not_check_text(std::string_view error) {
  return fmt::format("Auto-review could not check this action ({}).", error);
}

ReviewOutcome outcome_of_verdict(ReviewVerdict verdict, std::span<const roster::AutoReviewRule> rules) {
  if (verdict.allow) return review_outcome::Allow{};
  if (verdict.rule) {
    for (const roster::AutoReviewRule& rule : rules) {
      if (text::equal_ignoring_ascii_case(rule.text, *verdict.rule)) {
        // With "Git status" saved, a suggested "git status" is dropped while the question and its
        // reason remain. The loop must end here, since the next comparison would read the emptied
        // optional.
        verdict.rule.reset();
        break;
      }
    }
  }
  return review_outcome::Ask{std::move(verdict.reason), std::move(verdict.rule)};
}

Task<ReviewOutcome> run_auto_review(app::App& app, AutoReviewInput input) {
  // A copy taken under the lock: edits made during the check do not reach it, and the rules put
  // before the model are the same ones its suggestion is compared with.
  const roster::AutoReview settings = app.roster.state.with_lock([](const roster::RosterState& s) { return s.auto_review; });
  if (!settings.is_enabled) co_return review_outcome::NotReviewed{};

  // The shared pointer keeps this catalog alive while the lambda below reads it.
  const std::shared_ptr<const models::Catalog> catalog = plugin_host::catalog_source(app).current();
  const credentials::ReviewModel model = app.credentials.record.with_lock([&](const credentials::Credentials& c) {
    return credentials::review_model_for_provider(c, *catalog, input.provider);
  });
  auto provider = credentials::credentials_service(app).build_model_provider(app, input.provider, model.model, model.level);
  if (!provider.ok()) co_return ask(could_not_check_text(provider.error().message()));

  const ShownRules rules = shown_rules(settings.rules);
  auto build_context = [&app, &input] { return build_review_context(app, input.chat_id, input.turn); };
  // The lambda refers to `app` and `input`, which must both live across this wait. An empty
  // context does not end the check; it is handed to the prompt text as it is.
  const std::optional<ReviewContext> context = co_await run_blocking(std::move(build_context));
  // Moving has to wait until the context is built. `chat_id` and `cancel` stay in `input`, because
  // the request below still needs them.
  ReviewAction action{std::move(input.bot_name), std::move(input.service), std::move(input.tool),
                      std::move(input.description), std::move(input.arguments), std::move(input.script),
                      input.offer_rule};

  agent::StreamRequest request;
  request.max_tokens = review_output_tokens;
  request.system_prompt = agent::SharedText(review_system_prompt(action.offer_rule));
  request.messages.push_back(agent::user_text_message(build_review_user_text(context, rules, action), app.clock));
  request.options = agent::RequestOptions().with_session_id(input.chat_id);
  if (model.level == models::ThinkingLevel::off) request.options.hooks = zero_temperature_hooks();

  const agent::AssistantMessage reply =
      co_await agent::stream_whole_reply(**provider, std::move(request), input.cancel);
  // An aborted reply counts as failed, so a cancelled turn ends in a question and not in an allow.
  // When the reply carries no error text, the reason reads "Auto-review could not check this
  // action (no answer)."
  if (failed(reply)) {
    const std::string error = reply.error_message && !reply.error_message->view().empty()
                                  ? std::string(reply.error_message->view())
                                  : std::string(no_answer_text);
    log::warn(review_log_target, "auto-review call failed", {{"error", std::string_view(error)}});
    co_return ask(could_not_check_text(error));
  }

  const std::string text = agent::assistant_text(reply);
  const std::string logged = loggable_reply(text);
  log::debug(review_log_target, "auto-review verdict", {{"reply", std::string_view(logged)}});
  std::optional<ReviewVerdict> verdict = parse_review_verdict(text);
  // A reply that does not parse ends as a question with a fixed reason; its text goes to the log
  // in scrubbed form and is not part of that reason.
  if (!verdict) {
    log::warn(review_log_target, "auto-review answered off-format", {{"reply", std::string_view(logged)}});
    co_return ask(std::string(unreadable_check_text));
  }
  co_return outcome_of_verdict(std::move(*verdict), settings.rules);
}

}  // namespace zelto::review
