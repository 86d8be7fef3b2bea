/*
 * Runs one compaction from start to end: flush the memory, request a summary, record it in the
 * chat, then build the shorter conversation. The flush comes first, while the older messages are
 * still at hand. The summary request races a deadline and the caller's cancellation, and nothing
 * is recorded unless it wins. The record is tied to a stored message by timestamp; if none is
 * found, the shorter conversation is still returned, marked as unrecorded.
 */
#include "runner/src/bots/turn/compact_chat.hpp"

#include <algorithm>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/agent_loop/agent_hooks.hpp"
#include "agent/src/compaction/compact_messages.hpp"
#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/compaction/conversation_offer.hpp"
#include "agent/src/providers/anthropic/anthropic_body.hpp"
#include "agent/src/request/request_options.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/records/chat/compaction.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/message_reads.hpp"

namespace zelto::turn {
namespace {


// The running turn's conversation as the checkpoint request sends it again.
agent::ConversationOffer offer_of(const TurnAgentSetup& setup) {
  agent::ConversationOffer offer;
  offer.system_prompt = setup.system_prompt;
  for (const auto& tool : setup.tools) {
    // Null entries in the tool list are skipped, so the offer may hold fewer specs than the setup
    // has tools.
    if (tool) offer.tools.push_back(tool->spec());
  }
  offer.message_positions = setup.cache_points;
  // Compaction messages are expanded before the conversion to the provider's form, so an earlier
  // checkpoint in the conversation is sent along too.
  offer.convert = [](std::span<const agent::AgentMessage> messages) {
    return agent::provider_messages(expand_compaction_messages(messages));
  };
  return offer;
}

// Works for each kind of message because every alternative of the variant has a timestamp field.
agent::TimestampMs timestamp_of(const agent::AgentMessage& message) {
  return std::visit([](const auto& m) { return m.timestamp; }, message);
}

// Records the summary under the newest stored message it covers; false when
// there is none.
bool record_compaction(app::App& app, const CompactChatInput& input, std::string_view summary,
                       std::uint64_t tokens_before, agent::TimestampMs anchor) {
  // The anchor is a time and not an id, because the agent's messages are matched to stored ones by
  // timestamp. A failed lookup and an empty one are both logged and give false; neither stops the
  // compaction.
  auto found = store::find_message_at_time(app::store(app), input.chat_id, static_cast<double>(anchor));
  if (!found.ok()) {
    log::warn(turn_log_target, "anchoring the compaction", {{"error", found.error()}, {"chat", input.chat_id}});
    return false;
  }
  if (!found.value()) {
    log::warn(turn_log_target, "anchoring the compaction",
              {{"error", kUnanchoredSummary}, {"chat", std::string_view(input.chat_id)}});
    return false;
  }
  chat::Compaction compaction;
  compaction.bot_id = input.bot.id;
  compaction.summary = std::string(summary);
  compaction.after_message_id = std::move(*found.value());
  compaction.tokens_before = tokens_before;
  // Taken in seconds, unlike the anchor, which is a TimestampMs.
  compaction.created_at = app::clock(app).wall_seconds();
  roster::set_chat_compaction(app, input.chat_id, input.bot.id, std::move(compaction));
  return true;
}

}  // namespace

agent::TimestampMs summarized_anchor_time(std::span<const agent::AgentMessage> summarized) {
  // Times of 1000 and 3000 with a custom message at 9000 give 3000. Counting the 9000 could anchor
  // the summary at a message it does not cover.
  agent::TimestampMs newest = 0;
  for (const agent::AgentMessage& message : summarized) {
    // A rebuilt checkpoint carries the time its context was built, not the
    // time of what it summarizes.
    if (std::holds_alternative<agent::CustomMessage>(message)) continue;
    newest = std::max(newest, timestamp_of(message));
  }
  return newest;
}

Task<CompactOutcome> compact_chat(app::App& app, CompactChatInput input, CancellationToken cancel) {
  const agent::LeadingCompaction leading = agent::compaction_summary_of(input.conversation);
  // An earlier checkpoint at index 0 is not part of the span that gets cut, so cut positions count
  // from the message after it.
  const std::size_t span_start = leading.opens_with_compaction ? 1 : 0;

  // The setup goes in as a pointer into `input`, which lives in this coroutine's frame and so
  // outlasts the awaited flush.
  MemoryFlushInput flush{input.chat_id,
                         input.bot,
                         input.provider,
                         input.conversation,
                         input.settings,
                         input.setup ? &*input.setup : nullptr,
                         input.flush_tools,
                         input.flush_limit};
  // Done only for a running turn. Without a setup the flush may run before compact_messages finds
  // that there is nothing to compact.
  if (input.setup) {
    // Nothing before the cut: no flush and no request.
    const auto span = std::span<const agent::AgentMessage>(input.conversation).subspan(span_start);
    if (agent::find_compaction_cut(span, input.settings.keep_recent_tokens).first_kept_index == 0) {
      co_return compact_outcome::NothingToCompact{};
    }
  }
  // No result is taken from the flush, so the summary follows whatever it achieved.
  co_await flush_memory_before_compaction(app, std::move(flush), cancel);

  std::optional<agent::ConversationOffer> offer;
  if (input.setup) offer = offer_of(*input.setup);
  const agent::RequestOptions options = agent::RequestOptions().with_session_id(input.chat_id);
  // The request's own token, so a lost race also stops the provider's
  // request task.
  const CancellationToken request_cancel = cancel.child();
  // Index 0 is the summary, 1 the deadline and 2 the cancellation. The deadline is counted from
  // here, after the flush, so time spent flushing does not shorten the request's limit.
  auto raced = co_await race(agent::compact_messages(input.provider, input.conversation, std::move(offer),
                                                     std::nullopt, input.settings, options, request_cancel),
                             app::clock(app).sleep_until(app::clock(app).now() + input.flush_limit), cancel.cancelled());
  if (raced.index() != 0) {
    // Cancels the child token only; the caller's own token is left as it was.
    request_cancel.cancel();
    co_return compact_outcome::Failed{std::string(raced.index() == 1 ? kSummaryTimedOut : kCompactionStopped)};
  }
  agent::CompactionOutcome outcome = std::move(std::get<0>(raced));
  // The request can win the race just as the caller cancels. Checking again before the record is
  // written keeps a stopped compaction out of the chat.
  if (cancel.is_cancelled()) co_return compact_outcome::Failed{std::string(kCompactionStopped)};
  if (std::holds_alternative<agent::compaction_outcome::NothingToCompact>(outcome)) {
    co_return compact_outcome::NothingToCompact{};
  }
  if (auto* failed = std::get_if<agent::compaction_outcome::Failed>(&outcome)) {
    co_return compact_outcome::Failed{std::move(failed->error)};
  }
  const agent::CompactionResult& result = std::get<agent::compaction_outcome::Compacted>(outcome).result;
  // The result's index counts from span_start. With a leading checkpoint and a first_kept_index of
  // 4, the first kept message is at 5. The min keeps the slice and the subtraction below within
  // the conversation.
  const std::size_t first_kept =
      std::min(span_start + result.first_kept_index, input.conversation.size());

  // May include the old checkpoint at index 0; summarized_anchor_time passes over custom messages
  // when it picks the time.
  const auto summarized = std::span<const agent::AgentMessage>(input.conversation).first(first_kept);
  const bool recorded = co_await run_blocking([&] {
    return record_compaction(app, input, result.summary, result.tokens_before, summarized_anchor_time(summarized));
  });

  std::vector<agent::AgentMessage> messages;
  // One extra place for the new checkpoint: 10 messages with first_kept at 5 leave 5 kept, so 6 in
  // all.
  messages.reserve(input.conversation.size() - first_kept + 1);
  messages.emplace_back(agent::compaction_summary_message(result.summary, result.tokens_before, app::clock(app)));
  messages.insert(messages.end(), input.conversation.begin() + static_cast<std::ptrdiff_t>(first_kept),
                  input.conversation.end());
  // Runs after the kept messages are in place, so it covers them too. It is skipped when the
  // provider has no model info, as the model's id is needed.
  if (auto info = input.provider->model_info()) agent::strip_thinking_for_models(info->id, messages);
  // An unrecorded summary still counts as Compacted here, because these messages carry it
  // themselves; rebuilt_from_transcript is what turns that case into a failure.
  co_return compact_outcome::Compacted{std::move(messages), result.tokens_before, recorded};
}

}  // namespace zelto::turn
