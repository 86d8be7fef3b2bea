/*
 * Lets other tasks reach an Agent through shared state alone: messages go into its queues, and a
 * cancel goes through the slot that holds the current run's token. RunningSlot fills and empties
 * that slot, and is_running reads nothing else.
 */
#include "agent/src/agent/agent_handle.hpp"

#include <utility>

namespace zelto::agent {

void AbortSlot::set(CancellationToken token) {
  token_.with_lock([&](std::optional<CancellationToken>& slot) { slot = std::move(token); });
}

void AbortSlot::clear() {
  token_.with_lock([](std::optional<CancellationToken>& slot) { slot.reset(); });
}

void AbortSlot::abort() const {
  with_lock(token_, [](const std::optional<CancellationToken>& slot) {
    // With no run in progress this does nothing; a later run brings its own token and is not
    // affected.
    if (slot) slot->cancel();
  });
}

bool AbortSlot::holds_token() const {
  return with_lock(token_, [](const std::optional<CancellationToken>& slot) { return slot.has_value(); });
}

void AgentHandle::steer(AgentMessage message) const { queues_->steering->push(std::move(message)); }

void AgentHandle::follow_up(AgentMessage message) const { queues_->follow_up->push(std::move(message)); }

void AgentHandle::clear_steering_queue() const { queues_->steering->clear(); }

void AgentHandle::clear_follow_up_queue() const { queues_->follow_up->clear(); }

void AgentHandle::clear_queues() const {
  clear_steering_queue();
  clear_follow_up_queue();
}

bool AgentHandle::has_queued_messages() const {
  // Two separate locks, so the answer is not one snapshot of both queues.
  return !queues_->steering->is_empty() || !queues_->follow_up->is_empty();
}

void AgentHandle::abort() const { abort_slot_->abort(); }

bool AgentHandle::is_running() const { return abort_slot_->holds_token(); }

}  // namespace zelto::agent
