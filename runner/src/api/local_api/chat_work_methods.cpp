/*
 * Stops or compacts what bots are doing in one chat. A compact request is resolved to a chat and a
 * bot, gets that bot's model provider, waits for the chat's turn gate and runs with a cancellation
 * token filed under the chat id in the App's jobs room. A stop request looks in that same room, so
 * the two meet there and not at the gate. A finished compaction leaves a system notice in the chat
 * and answers the token count from before it.
 */
#include "runner/src/api/local_api/chat_work_methods.hpp"

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/async_mutex.hpp"
#include "runner/src/api/local_api/card_checks.hpp"
#include "runner/src/bots/turn/chat_compaction.hpp"
#include "runner/src/bots/turn/turn_texts.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/jobs/jobs_room.hpp"
#include "runner/src/state/jobs/remote_jobs.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"

namespace zelto::local_api {
namespace {

constexpr std::string_view no_bot_text = "The chat has no bot";
constexpr std::string_view nothing_to_compact_text = "Nothing to compact yet";

struct CompactTarget {
  chat::Chat chat;
  roster::Bot bot;
};

// The bot is the one named by `bot_id`, else the chat's owner, else the first of its `bot_ids`:
// without the parameter, a chat with no owner and bots [b1, b2] gives b1. A bot hosted elsewhere
// is refused by name, as the request is not forwarded.
Result<CompactTarget> compact_target(app::App& app, const json::Value& params) {
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  std::optional<std::string> bot_id = api_params::optional_string_param(params, "bot_id");
  std::optional<chat::Chat> chat = roster::find_chat(app, chat_id);
  if (!chat) return fail(std::string(roster::unknown_chat_text));
  if (!bot_id) bot_id = chat->meta.owner_bot_id;
  if (!bot_id && !chat->meta.bot_ids.empty()) bot_id = chat->meta.bot_ids.front();
  if (!bot_id) return fail(std::string(no_bot_text));
  std::optional<roster::Bot> bot = roster::find_bot(app, *bot_id);
  if (!bot) return fail(std::string(roster::unknown_bot_text));
  if (!runs_here(app, *bot)) return fail(bot->name + " runs on another Runner; compact it there");
  return CompactTarget{std::move(*chat), std::move(*bot)};
}

Task<MethodOutcome> stop(MethodCall call) {
  auto chat_id = api_params::require_string_param(call.params, "chat_id");
  if (!chat_id) co_return fail(std::move(chat_id).error());
  // A running compaction holds the turn gate, so stop does not await that gate; it would otherwise
  // wait for the very work it is to end.
  jobs::room(*call.app).running_compactions.cancel_chat(*chat_id);
  jobs::stop_chat(*call.app, *chat_id);
  co_return json::Value();
}

Task<MethodOutcome> compact(ChatCompaction compaction, MethodCall call) {
  auto target = compact_target(*call.app, call.params);
  if (!target) co_return fail(std::move(target).error());
  const std::string chat_id = target->chat.meta.id;
  auto provider = compaction.provider(*call.app, target->bot);
  if (!provider) co_return fail(provider.error().message());
  std::shared_ptr<AsyncMutex> gate = jobs::chat_turn_gate(*call.app, chat_id);
  AsyncMutexGuard held = co_await gate->lock();
  // The wait for the gate can span a whole turn, in which the chat may have gained messages or
  // been deleted. The copy from compact_target is therefore used only for its id, and the chat is
  // read afresh.
  std::optional<chat::Chat> chat = roster::find_chat(*call.app, chat_id);
  if (!chat) co_return fail(std::string(roster::unknown_chat_text));
  CancellationToken cancel;
  jobs::RunningCompactions::Held registered = jobs::room(*call.app).running_compactions.hold(chat_id, cancel);
  const agent::CompactionOutcome outcome =
      co_await compaction.compact(call.app, std::move(*chat), target->bot, std::move(*provider), cancel);
  // The compaction is over, so its handle goes before the notice is written. The gate stays held
  // until this coroutine ends, which puts the notice ahead of the next turn waiting for it.
  registered.release();
  if (std::holds_alternative<agent::compaction_outcome::NothingToCompact>(outcome)) {
    co_return fail(std::string(nothing_to_compact_text));
  }
  if (const auto* failed = std::get_if<agent::compaction_outcome::Failed>(&outcome)) co_return fail(failed->error);
  const std::uint64_t tokens = std::get<agent::compaction_outcome::Compacted>(outcome).result.tokens_before;
  ZELTO_CO_TRY_STATUS(co_await run_blocking(
      [&] { return roster::post_system_notice(*call.app, chat_id, compacted_notice(target->bot.name, tokens)); }));
  json::Object answer;
  answer.set("tokens_before", tokens);
  co_return answer;
}

}  // namespace

std::string compacted_notice(std::string_view bot_name, std::uint64_t tokens_before) {
  return "Compacted " + std::string(bot_name) + "'s context: " + turn::format_count_short(tokens_before) + " tokens summarized.";
}

std::vector<MethodEntry> chat_work_methods(ChatCompaction compaction) {
  // Filled in before the handler captures the struct. compact() takes it by value, so each call
  // works on a copy in its own frame.
  if (!compaction.provider) compaction.provider = turn::credentials_model_provider();
  if (!compaction.compact) compaction.compact = turn::compact_chat_when_asked;
  return {
      {"chats.stop", stop},
      {"chats.compact",
       [compaction = std::move(compaction)](MethodCall call) { return compact(compaction, std::move(call)); }},
  };
}

}  // namespace zelto::local_api
