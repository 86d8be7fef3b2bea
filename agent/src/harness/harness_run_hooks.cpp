/*
 * Translates between the agent loop's hook calls and the harness. Messages and tool calls go
 * through the registry held in the compaction state, waiting messages come out of the queue, and a
 * new turn first tries a compaction. Where nothing changed, the tool and turn hooks answer an
 * empty optional.
 */
#include "agent/src/harness/harness_run_hooks.hpp"

#include <utility>

#include "agent/src/compaction/model_conversion.hpp"

namespace zelto::agent {

Task<std::vector<AgentMessage>> HarnessRunHooks::transform_messages(std::vector<AgentMessage> messages,
                                                                    CancellationToken) {
  TransformedMessages transformed = co_await compaction_.hooks->dispatch_transform(std::move(messages), std::string());
  co_return std::move(transformed.messages);
}

std::vector<AgentMessage> HarnessRunHooks::convert_messages(std::span<const AgentMessage> messages) {
  return convert_messages_for_model(messages);
}

Task<std::vector<AgentMessage>> HarnessRunHooks::steering_messages() {
  co_return queue_->take_by_mode(QueueKind::Steer);
}

Task<std::vector<AgentMessage>> HarnessRunHooks::follow_up_messages() {
  co_return queue_->take_by_mode(QueueKind::FollowUp);
}

// The context is taken by value, so it lives in this coroutine's frame while the awaited dispatch
// borrows the call and arguments from it.
Task<std::optional<BeforeToolCallAnswer>> HarnessRunHooks::before_tool_call(BeforeToolCallContext context) {
  BeforeToolOutcome outcome = co_await compaction_.hooks->dispatch_before_tool(context.tool_call, context.arguments);
  if (auto* blocked = std::get_if<BlockedCall>(&outcome)) {
    BeforeToolCallAnswer answer;
    answer.reason = std::move(blocked->reason);
    answer.block = true;
    answer.terminate = blocked->terminate;
    co_return answer;
  }
  if (auto* changed = std::get_if<ChangedArguments>(&outcome)) {
    BeforeToolCallAnswer answer;
    answer.arguments = std::move(changed->arguments);
    co_return answer;
  }
  co_return std::nullopt;
}

Task<std::optional<AfterToolCallAnswer>> HarnessRunHooks::after_tool_call(AfterToolCallContext context) {
  std::optional<ToolResultPatch> patch = co_await compaction_.hooks->dispatch_after_tool(
      context.tool_call, context.arguments, context.result, context.is_error);
  // Parts the patch leaves unset stay unset in the answer, so an `is_error` of false is distinct
  // from none given.
  if (!patch) co_return std::nullopt;
  AfterToolCallAnswer answer;
  answer.content = std::move(patch->content);
  answer.details = std::move(patch->details);
  answer.is_error = patch->is_error;
  answer.terminate = patch->terminate;
  co_return answer;
}

Task<std::optional<TurnUpdate>> HarnessRunHooks::prepare_next_turn(TurnView previous_turn) {
  std::optional<AgentContext> compacted = co_await run_compaction(compaction_, previous_turn.context);
  if (!compacted) co_return std::nullopt;
  // Reached only after a compaction, so a turn without one keeps the earlier count. If the view
  // holds 5 new messages, compacted_new_messages() answers 5 until the next compaction.
  compacted_new_messages_.store(previous_turn.new_messages.size());
  TurnUpdate update;
  update.context = std::move(compacted);
  co_return update;
}

}  // namespace zelto::agent
