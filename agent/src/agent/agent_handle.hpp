// What other tasks hold of an Agent: its two queues and the slot of the
// running run's token, shared with the Agent.
#pragma once

#include <memory>
#include <optional>

#include "agent/src/agent/message_queue.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/guarded.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// Created together and never replaced.
struct AgentQueues {
  std::shared_ptr<MessageQueue> steering;
  std::shared_ptr<MessageQueue> follow_up;
};

// The token of the run in progress; an agent counts as running while the
// slot holds one (also after it was cancelled).
class AbortSlot {
 public:
  void set(CancellationToken token);
  void clear();
  // Cancels the token when there is one; the token stays.
  void abort() const;
  bool holds_token() const;

 private:
  Guarded<std::optional<CancellationToken>> token_;
};

// Holds a run's token in the slot for the run's length. ended() empties the
// slot; unwound without it (the awaiting task was cancelled), it also
// cancels the run, which then ends by itself.
class RunningSlot {
 public:
  RunningSlot(AbortSlot& slot, CancellationToken token) : slot_(slot), token_(std::move(token)) { slot_.set(token_); }
  RunningSlot(const RunningSlot&) = delete;
  RunningSlot& operator=(const RunningSlot&) = delete;
  ~RunningSlot() {
    if (!ended_) token_.cancel();
    slot_.clear();
  }
  void ended() {
    ended_ = true;
    slot_.clear();
  }

 private:
  AbortSlot& slot_;
  CancellationToken token_;
  bool ended_ = false;
};

// Copies share the queues and the slot. Safe to use from any task.
class AgentHandle {
 public:
  AgentHandle(std::shared_ptr<const AgentQueues> queues, std::shared_ptr<AbortSlot> abort_slot)
      : queues_(std::move(queues)), abort_slot_(std::move(abort_slot)) {}

  void steer(AgentMessage message) const;
  void follow_up(AgentMessage message) const;
  void clear_steering_queue() const;
  void clear_follow_up_queue() const;
  // Steering first, then follow-up; one queue's lock at a time.
  void clear_queues() const;
  bool has_queued_messages() const;
  void abort() const;
  bool is_running() const;

 private:
  std::shared_ptr<const AgentQueues> queues_;
  std::shared_ptr<AbortSlot> abort_slot_;
};

}  // namespace zelto::agent
