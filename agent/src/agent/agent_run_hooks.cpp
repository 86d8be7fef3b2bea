/*
 * Sits between the loop and the agent's own hooks for one run. Polls for steering and follow-up
 * messages are answered from the shared queues, so whatever a handle pushes during the run is
 * picked up at the next poll; the other methods here await or call the inner hooks and pass their
 * answer on.
 */
#include "agent/src/agent/agent_run_hooks.hpp"

#include <utility>

namespace zelto::agent {

Task<std::vector<AgentMessage>> AgentRunHooks::transform_messages(std::vector<AgentMessage> messages,
                                                                  CancellationToken cancel) {
  co_return co_await inner_->transform_messages(std::move(messages), std::move(cancel));
}

std::vector<AgentMessage> AgentRunHooks::convert_messages(std::span<const AgentMessage> messages) {
  return inner_->convert_messages(messages);
}

Task<std::vector<AgentMessage>> AgentRunHooks::steering_messages() {
  // exchange reads and lowers the flag in one step, so a skip is used up by a single poll.
  if (skip_next_steering_.exchange(false)) co_return std::vector<AgentMessage>{};
  co_return queues_->steering->take();
}

// The skip flag has no effect on this queue.
Task<std::vector<AgentMessage>> AgentRunHooks::follow_up_messages() { co_return queues_->follow_up->take(); }

Task<std::optional<BeforeToolCallAnswer>> AgentRunHooks::before_tool_call(BeforeToolCallContext context) {
  co_return co_await inner_->before_tool_call(context);
}

Task<std::optional<AfterToolCallAnswer>> AgentRunHooks::after_tool_call(AfterToolCallContext context) {
  co_return co_await inner_->after_tool_call(context);
}

Task<bool> AgentRunHooks::stop_after_turn(TurnView turn) { co_return co_await inner_->stop_after_turn(turn); }

Task<std::optional<TurnUpdate>> AgentRunHooks::prepare_next_turn(TurnView previous_turn) {
  co_return co_await inner_->prepare_next_turn(previous_turn);
}

}  // namespace zelto::agent
