/*
 * Answers one script question with the default model of the chat's provider. A call passes the
 * argument checks, takes a place in the turn's count, waits for a permit, and only then looks up
 * the model and streams the reply. The count and the permits live in the ScriptModels that the
 * turn's scripts share, so the limits hold across all of them.
 */
#include "runner/src/state/jobs/script_models.hpp"

#include <cmath>
#include <utility>
#include <variant>

#include "agent/src/compaction/reply_stream.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/credentials/credentials_room.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/roster/chats.hpp"

namespace zelto::jobs {
namespace {

struct AskArguments {
  std::string prompt;
  std::string system;
  std::uint64_t max_tokens = models_ask_default_tokens;
};

Error ask_error(std::string_view text) { return Error(std::string(text)); }

// Unicode scalar values of valid UTF-8 text.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the bytes C3 A9 ("é") count as
  // one character.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::optional<std::uint64_t> whole_token_count(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  if (value.is_integer()) {
    const auto whole = value.as_i64();
    if (!whole || *whole < 1 || *whole > models_ask_max_tokens) return std::nullopt;
    return static_cast<std::uint64_t>(*whole);
  }
  // A number not held as an integer still passes when it is whole: 1024.0 gives 1024, 10.5 is
  // refused. NaN fails the negated range test, and the range is settled before the cast below.
  const double number = *value.as_f64();
  if (!(number >= 1 && number <= static_cast<double>(models_ask_max_tokens)) || std::floor(number) != number) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

Result<AskArguments> read_ask_arguments(const std::vector<json::Value>& arguments) {
  // Trimming only decides whether the prompt is blank; the text itself is sent untrimmed.
  if (arguments.empty() || !arguments[0].is_string() || text::trim_unicode(arguments[0].as_string()).empty()) {
    return fail(ask_error(ask_needs_prompt_text));
  }
  AskArguments ask;
  ask.prompt = arguments[0].as_string();
  static const json::Object no_options;
  // A second argument that is no object counts as no options instead of an error. The empty object
  // is static because the reference outlives this statement.
  const json::Object& options =
      arguments.size() > 1 && arguments[1].is_object() ? arguments[1].as_object() : no_options;
  if (const json::Value* system = options.find("system"); system != nullptr && !system->is_null()) {
    if (!system->is_string()) return fail(ask_error(ask_system_not_text));
    ask.system = system->as_string();
  }
  // Both texts share the limit: 31000 and 1000 characters still pass, one more is refused.
  if (character_count(ask.prompt) + character_count(ask.system) > models_ask_max_chars) {
    return fail(ask_error(ask_too_long_text));
  }
  if (const json::Value* tokens = options.find("maxTokens"); tokens != nullptr && !tokens->is_null()) {
    const auto count = whole_token_count(*tokens);
    if (!count) return fail(ask_error(ask_bad_max_tokens_text));
    ask.max_tokens = *count;
  }
  return ask;
}

bool ended_normally(agent::StopReason reason) {
  // Length counts as normal, so a reply cut off at max_tokens is returned as far as it got.
  return reason == agent::StopReason::Stop || reason == agent::StopReason::Length ||
         reason == agent::StopReason::ToolUse;
}

}  // namespace

std::shared_ptr<ScriptModels> new_script_models(std::shared_ptr<app::App> app, std::string chat_id, std::string provider,
                                                std::optional<models::ThinkingLevel> thinking) {
  // Only tests that a default model exists. run_models_ask looks it up again for each question, so
  // credentials changed during the turn take effect.
  const auto model = credentials::room(*app).record.with_lock([&](const credentials::Credentials& credentials) {
    return credentials::credentials_service(*app).default_model_for_provider(credentials, provider);
  });
  if (!model) return nullptr;
  return std::make_shared<ScriptModels>(std::move(app), std::move(chat_id), std::move(provider), thinking);
}

Task<Result<json::Value>> run_models_ask(std::shared_ptr<ScriptModels> models, std::vector<json::Value> arguments,
                                         CancellationToken cancel) {
  auto ask = read_ask_arguments(arguments);
  if (!ask.ok()) co_return fail(ask.error());
  // fetch_add returns the count before this call: the 200th call sees 199 and passes, the next
  // sees 200 and fails. A call stopped while waiting for a permit has used up its place.
  if (models->answered.fetch_add(1) >= models_ask_max_calls) co_return fail(ask_error(ask_too_many_text));

  // Index 0 means the permit won the race against cancellation. The permit stays in this frame
  // until the coroutine ends, so it covers the whole reply.
  auto acquired = co_await race(models->permits.acquire(), cancel.cancelled());
  if (acquired.index() != 0) co_return fail(ask_error(ask_stopped_text));
  const SemaphorePermit permit = std::move(std::get<0>(acquired));

  app::App& app = *models->app;
  const auto model = credentials::room(app).record.with_lock([&](const credentials::Credentials& credentials) {
    return credentials::credentials_service(app).default_model_for_provider(credentials, models->provider);
  });
  if (!model) co_return fail(ask_error(ask_no_answer_text));
  auto provider = credentials::credentials_service(app).build_model_provider(app, models->provider, *model, models->thinking);
  if (!provider.ok()) co_return fail(Error(provider.error().message()));

  agent::StreamRequest request;
  request.max_tokens = ask->max_tokens;
  request.system_prompt = agent::SharedText(ask->system);
  request.messages.push_back(agent::user_text_message(ask->prompt, app::clock(app)));
  request.options = std::move(request.options).with_session_id(models->chat_id);
  const agent::AssistantMessage reply = co_await agent::stream_whole_reply(**provider, std::move(request), cancel);
  // Comes before the stop reason is looked at, so that a reply that failed is charged to the chat
  // too.
  roster::add_script_usage(app, models->chat_id, reply);
  if (ended_normally(reply.stop_reason)) co_return json::Value(agent::assistant_text(reply));
  // The reply's own error text goes first; the general text stands in when there is none.
  if (reply.error_message && !reply.error_message->empty()) {
    co_return fail(Error(std::string(reply.error_message->view())));
  }
  co_return fail(ask_error(ask_no_answer_text));
}

}  // namespace zelto::jobs
