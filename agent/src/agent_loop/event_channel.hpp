// The event channel of a run: the queue every event ends up in, and the
// observer that sees each event first.
#pragma once

#include <atomic>

#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_event.hpp"

namespace zelto::agent {

// Borrows the sending handle and the observer for the duration of the run.
class EventChannel {
 public:
  EventChannel(const Sender<AgentEvent>& sender, const OnEvent* on_event) : sender_(sender), on_event_(on_event) {}
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  const Sender<AgentEvent>& sender() const { return sender_; }
  const OnEvent* on_event() const { return on_event_; }

  // From now on every emission is dropped before the observer sees it: a
  // run cut off by its time limit reports nothing further.
  void mute() const { muted_.store(true, std::memory_order_release); }
  bool is_muted() const { return muted_.load(std::memory_order_acquire); }

 private:
  const Sender<AgentEvent>& sender_;
  const OnEvent* on_event_;
  mutable std::atomic<bool> muted_{false};
};

// Awaits the observer with the event, then queues it, waiting while the
// queue is full. A released receiving end drops the event at once; the
// caller never learns whether anybody received it. Never fails.
Task<void> emit_event(const EventChannel& events, AgentEvent event);

}  // namespace zelto::agent
