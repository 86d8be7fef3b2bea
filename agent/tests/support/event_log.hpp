// Reading a run's events in tests: short names for golden sequences, an
// observer that records what it sees, and draining a queue.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_event.hpp"

namespace zelto::testing {

// "AgentStart", "TurnStart", "MessageStart user", "MessageUpdate assistant",
// "MessageEnd toolResult", "MessageEnd custom", "ToolExecutionStart NAME",
// "ToolExecutionUpdate NAME", "ToolExecutionEnd NAME", "TurnEnd", "Retry",
// "AgentEnd".
std::string event_name(const agent::AgentEvent& event);
std::vector<std::string> event_names(const std::vector<agent::AgentEvent>& events);

// An on_event observer that keeps a copy of every event; safe from any
// thread.
class EventRecorder {
 public:
  EventRecorder();

  std::shared_ptr<const agent::OnEvent> on_event() const { return on_event_; }
  std::vector<agent::AgentEvent> events() const;
  std::vector<std::string> names() const;
  std::size_t size() const;

 private:
  struct State {
    std::mutex mutex;
    std::vector<agent::AgentEvent> events;
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<const agent::OnEvent> on_event_;
};

// Every event until the queue ends.
Task<std::vector<agent::AgentEvent>> drain_events(Receiver<agent::AgentEvent>& events);

// The events of one kind, in order.
template <class Kind>
std::vector<Kind> events_of(const std::vector<agent::AgentEvent>& events) {
  std::vector<Kind> found;
  for (const auto& event : events) {
    if (const auto* kind = std::get_if<Kind>(&event)) found.push_back(*kind);
  }
  return found;
}

}  // namespace zelto::testing
