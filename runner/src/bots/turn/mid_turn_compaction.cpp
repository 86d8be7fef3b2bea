/*
 * Shrinks the context of a running turn when it nears the model's window. MidTurnCompactionHooks
 * wraps the turn's own hooks and passes their calls through, except that prepare_next_turn also
 * runs compact_mid_turn on the context the inner hooks settled on. That function first takes in
 * pending input, then estimates the size, and then compacts. An empty result means that the
 * context stays as it is.
 */
#include "runner/src/bots/turn/mid_turn_compaction.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/src/base/log.hpp"
#include "runner/src/bots/turn/compact_chat.hpp"
#include "runner/src/bots/turn/pre_turn_compaction.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"

namespace zelto::turn {
namespace {

// The form of std::equal with both ends also compares the lengths, so a message added at the end
// counts as a change.
bool same_messages(std::span<const agent::AgentMessage> a, std::span<const agent::AgentMessage> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// When compaction is off, the estimate is not even made. With a window of 200000 and a reserve of
// 16384 the limit is 183616 tokens.
bool is_near_context_window(const agent::CompactionSettings& settings, std::uint64_t context_window,
                            std::string_view system_prompt, std::span<const agent::AgentMessage> messages) {
  return settings.enabled &&
         is_over_context_budget(system_prompt, messages, context_window, settings.reserve_tokens);
}

Task<std::optional<agent::AgentContext>> compact_mid_turn(app::App& app, const MidTurnFacts& facts,
                                                          const agent::AgentContext& context) {
  agent::AgentContext current = context;
  if (facts.pending_input) current.messages = co_await facts.pending_input(current.messages);
  // Each early exit below returns this value, which holds the context with the pending input when
  // that step altered the messages and is empty otherwise. A compaction that is skipped or fails
  // therefore does not lose the fetched input.
  std::optional<agent::AgentContext> unchanged;
  if (!same_messages(current.messages, context.messages)) unchanged = current;

  if (facts.turn_cancel.is_cancelled() || facts.context_window == 0) co_return unchanged;
  if (!is_near_context_window(facts.settings, facts.context_window, current.system_prompt.view(), current.messages)) {
    co_return unchanged;
  }
  TurnAgentSetup setup{current.system_prompt, current.tools, current.cache_points};
  CompactChatInput input{facts.chat_id,  facts.bot,        facts.provider,   current.messages,
                         facts.settings, std::move(setup), facts.flush_tools};
  // Stopping the turn stops the compaction too, and a stopped turn records
  // none.
  CompactOutcome outcome = co_await compact_chat(app, std::move(input), facts.turn_cancel.child());
  // The turn's token is read before the outcome, so a stop during the compaction is not logged as
  // a failure.
  if (facts.turn_cancel.is_cancelled()) co_return unchanged;
  if (auto* failed = std::get_if<compact_outcome::Failed>(&outcome)) {
    log::warn(turn_log_target, "compacting mid-turn", {{"error", std::string_view(failed->error)}});
    co_return unchanged;
  }
  auto* compacted = std::get_if<compact_outcome::Compacted>(&outcome);
  if (!compacted) co_return unchanged;
  // A summary that was not recorded still replaces the loop's messages; here it differs from a
  // recorded one in the log line alone.
  if (!compacted->recorded) {
    log::warn(turn_log_target, "compacting mid-turn", {{"error", kUnanchoredSummary}});
  } else {
    log::info(turn_log_target, "compacted mid-turn",
              {{"bot", std::string_view(facts.bot.name)},
               {"chat", std::string_view(facts.chat_id)},
               {"tokens_before", compacted->tokens_before}});
  }
  current.messages = std::move(compacted->messages);
  // The old cache points belong to the list before the compaction, so they are taken anew from the
  // reply boundaries of the new one.
  const std::vector<std::size_t> boundaries = reply_boundaries(current.messages);
  current.cache_points.assign(boundaries.begin(), boundaries.end());
  co_return current;
}

// A missing inner becomes NoHooks, so the methods below can forward without a null check. The App
// is held by reference and must outlive the hooks.
MidTurnCompactionHooks::MidTurnCompactionHooks(app::App& app, std::shared_ptr<agent::AgentHooks> inner,
                                               MidTurnFacts facts)
    : app_(app),
      inner_(inner ? std::move(inner) : std::make_shared<agent::NoHooks>()),
      facts_(std::move(facts)) {}

Task<std::vector<agent::AgentMessage>> MidTurnCompactionHooks::transform_messages(
    std::vector<agent::AgentMessage> messages, CancellationToken cancel) {
  co_return co_await inner_->transform_messages(std::move(messages), std::move(cancel));
}
// Must come from the same inner hooks as convert_messages, whose way of converting it describes.
bool MidTurnCompactionHooks::converts_each_message_alone() const { return inner_->converts_each_message_alone(); }
std::vector<agent::AgentMessage> MidTurnCompactionHooks::convert_messages(
    std::span<const agent::AgentMessage> messages) {
  return inner_->convert_messages(messages);
}
Task<std::vector<agent::AgentMessage>> MidTurnCompactionHooks::steering_messages() {
  co_return co_await inner_->steering_messages();
}
Task<std::vector<agent::AgentMessage>> MidTurnCompactionHooks::follow_up_messages() {
  co_return co_await inner_->follow_up_messages();
}
Task<std::optional<agent::BeforeToolCallAnswer>> MidTurnCompactionHooks::before_tool_call(
    agent::BeforeToolCallContext context) {
  co_return co_await inner_->before_tool_call(context);
}
Task<std::optional<agent::AfterToolCallAnswer>> MidTurnCompactionHooks::after_tool_call(
    agent::AfterToolCallContext context) {
  co_return co_await inner_->after_tool_call(context);
}
Task<bool> MidTurnCompactionHooks::stop_after_turn(agent::TurnView turn) {
  co_return co_await inner_->stop_after_turn(turn);
}

Task<std::optional<agent::TurnUpdate>> MidTurnCompactionHooks::prepare_next_turn(agent::TurnView previous_turn) {
  std::optional<agent::TurnUpdate> update = co_await inner_->prepare_next_turn(previous_turn);
  // This reference points into update or previous_turn, so update is not written until
  // compact_mid_turn is done with it. An update from the inner hooks keeps its other fields; a new
  // one is made when they gave none.
  const agent::AgentContext& context = update && update->context ? *update->context : previous_turn.context;
  std::optional<agent::AgentContext> compacted = co_await compact_mid_turn(app_, facts_, context);
  if (!compacted) co_return update;
  if (!update) update.emplace();
  update->context = std::move(*compacted);
  co_return update;
}

}  // namespace zelto::turn
