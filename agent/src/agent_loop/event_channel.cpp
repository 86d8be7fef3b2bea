#include "agent/src/agent_loop/event_channel.hpp"

#include <utility>

namespace zelto::agent {

Task<void> emit_event(const EventChannel& events, AgentEvent event) {
  if (events.is_muted()) co_return;
  if (const OnEvent* on_event = events.on_event(); on_event && *on_event) co_await (*on_event)(event);
  if (events.is_muted()) co_return;
  // A queue with room, or a receiver gone, answers at once: only a full
  // queue is waited on, so an event costs no trip through the scheduler.
  if (events.sender().try_send(event)) co_return;
  // A failed send means the receiver is gone: the event is dropped.
  (void)co_await events.sender().send(std::move(event));
}

}  // namespace zelto::agent
