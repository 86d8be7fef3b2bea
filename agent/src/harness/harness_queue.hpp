// The harness's queue: messages a caller sends while a run is active (or
// for the next run), in the order of queuing, each with an id by which it
// can be cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/src/agent/message_queue.hpp"
#include "base/src/base/guarded.hpp"
#include "agent/src/harness/harness_events.hpp"

namespace zelto::agent {

// Shared by the harness, its handles and a run's hooks; every operation
// holds one lock for its own work only, so any task or thread may call it.
class HarnessQueue {
 public:
  HarnessQueue(QueueMode steering_mode, QueueMode follow_up_mode)
      : steering_mode_(steering_mode), follow_up_mode_(follow_up_mode) {}

  // Appends the message and answers its id: "q-1" for the first of any
  // kind, then "q-2", …
  std::string enqueue(QueueKind kind, AgentMessage message);
  // The messages of `kind` in queue order: all of them, or the first alone;
  // items of other kinds keep their places.
  std::vector<AgentMessage> take(QueueKind kind, bool all);
  // The messages of `kind` as the kind's mode says (NextRun: all of them).
  std::vector<AgentMessage> take_by_mode(QueueKind kind);
  // Removes the item of that id; whether there was one. `remaining` gets
  // the queue after the removal.
  bool remove(std::string_view id, std::vector<QueuedItem>& remaining);
  // Copies of every item, in queue order.
  std::vector<QueuedItem> items() const { return items_.copy(); }

  void set_steering_mode(QueueMode mode) { steering_mode_.with_lock([&](QueueMode& m) { m = mode; }); }
  void set_follow_up_mode(QueueMode mode) { follow_up_mode_.with_lock([&](QueueMode& m) { m = mode; }); }

 private:
  Guarded<std::vector<QueuedItem>> items_;
  std::atomic<std::uint64_t> counter_{0};
  Guarded<QueueMode> steering_mode_;
  Guarded<QueueMode> follow_up_mode_;
};

}  // namespace zelto::agent
