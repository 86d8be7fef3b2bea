// A queue of messages that feeds a running agent from outside: steering
// messages taken before the next reply, follow-up messages taken when a run
// would end. Shared between the tasks that push and the run that takes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/src/base/guarded.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// How take answers.
enum class QueueMode : std::uint8_t {
  OneAtATime = 0,  // the oldest queued message only
  All = 1,         // every queued message
};

// Every operation holds the queue's lock for its own work only and never
// waits otherwise, so any task or thread may call it.
class MessageQueue {
 public:
  explicit MessageQueue(QueueMode mode) : state_(State{{}, mode}) {}
  static std::shared_ptr<MessageQueue> create(QueueMode mode) { return std::make_shared<MessageQueue>(mode); }

  // Appends at the back.
  void push(AgentMessage message);
  // All: every queued message, oldest first, leaving the queue empty.
  // OneAtATime: the oldest alone, or nothing when the queue is empty.
  std::vector<AgentMessage> take();
  void clear();
  bool is_empty() const;
  // Later takes use `mode`; queued messages stay.
  void set_mode(QueueMode mode);

 private:
  struct State {
    std::deque<AgentMessage> messages;
    QueueMode mode;
  };
  Guarded<State> state_;
};

}  // namespace zelto::agent
