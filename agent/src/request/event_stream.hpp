// The stream of one reply's events that a provider hands back.
#pragma once

#include <cstddef>
#include <optional>

#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/assistant_event.hpp"

namespace zelto::agent {

// Each provider request feeds its reply through a channel of this capacity;
// the request task waits while that many events are unread.
inline constexpr std::size_t kProviderEventCapacity = 64;

// Yields the events in the order the request task sent them, and ends once,
// after the task has dropped its sender and every queued event was taken.
// Dropping the stream makes the task's next send fail with "channel closed".
class AssistantEventStream {
 public:
  explicit AssistantEventStream(Receiver<AssistantEvent> receiver) : receiver_(std::move(receiver)) {}

  // The next event, or nullopt at the end. One call at a time; cancel-safe.
  Task<std::optional<AssistantEvent>> next() { return receiver_.receive(); }
  // The next event when one is queued, without waiting; none tells nothing
  // about the end.
  std::optional<AssistantEvent> next_queued() { return receiver_.try_receive(); }

 private:
  Receiver<AssistantEvent> receiver_;
};

inline AssistantEventStream event_stream_from_channel(Receiver<AssistantEvent> receiver) {
  return AssistantEventStream(std::move(receiver));
}

}  // namespace zelto::agent
