/*
 * Turns agent events into short strings and gathers them in two ways. An EventRecorder hands out a
 * callback that copies each event into state guarded by a mutex, while drain_events awaits a queue
 * and moves its events into a vector. Either result can go through event_names, which keeps the
 * order.
 */
#include "agent/tests/support/event_log.hpp"

#include <utility>

namespace zelto::testing {
namespace {

using namespace agent;

// Goes by the position in the AgentMessage variant, so reordering its alternatives would change
// the names without a compile error.
std::string role(const AgentMessage& message) {
  switch (message.index()) {
    case 0:
      return "user";
    case 1:
      return "assistant";
    case 2:
      return "toolResult";
    default:
      return "custom";
  }
}

}  // namespace

std::string event_name(const AgentEvent& event) {
  using namespace agent_event;
  if (std::holds_alternative<AgentStart>(event)) return "AgentStart";
  if (std::holds_alternative<AgentEnd>(event)) return "AgentEnd";
  if (std::holds_alternative<TurnStart>(event)) return "TurnStart";
  if (std::holds_alternative<TurnEnd>(event)) return "TurnEnd";
  if (std::holds_alternative<Retry>(event)) return "Retry";
  if (const auto* start = std::get_if<MessageStart>(&event)) return "MessageStart " + role(start->message);
  if (const auto* update = std::get_if<MessageUpdate>(&event)) return "MessageUpdate " + role(update->message);
  if (const auto* end = std::get_if<MessageEnd>(&event)) return "MessageEnd " + role(end->message);
  if (const auto* tool = std::get_if<ToolExecutionStart>(&event)) return "ToolExecutionStart " + tool->tool_name.str();
  if (const auto* tool = std::get_if<ToolExecutionUpdate>(&event)) {
    return "ToolExecutionUpdate " + tool->tool_name.str();
  }
  // Whatever no test above matched must be a ToolExecutionEnd; for another kind std::get throws
  // std::bad_variant_access.
  return "ToolExecutionEnd " + std::get<ToolExecutionEnd>(event).tool_name.str();
}

std::vector<std::string> event_names(const std::vector<AgentEvent>& events) {
  std::vector<std::string> names;
  names.reserve(events.size());
  for (const AgentEvent& event : events) names.push_back(event_name(event));
  return names;
}

EventRecorder::EventRecorder() : state_(std::make_shared<State>()) {
  // The callback captures the shared state and not this, so it stays valid after the recorder is
  // gone, and copies of a recorder share one log.
  on_event_ = std::make_shared<const OnEvent>([state = state_](const AgentEvent& event) -> Task<void> {
    std::lock_guard lock(state->mutex);
    state->events.push_back(event);
    co_return;
  });
}

std::vector<AgentEvent> EventRecorder::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

// Goes through events(), so the lock is held only for the copy and not while the names are built.
std::vector<std::string> EventRecorder::names() const { return event_names(events()); }

std::size_t EventRecorder::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->events.size();
}

Task<std::vector<AgentEvent>> drain_events(Receiver<AgentEvent>& events) {
  // The loop ends at the first empty optional from receive, so a queue that ends without events
  // gives an empty vector.
  std::vector<AgentEvent> all;
  while (std::optional<AgentEvent> event = co_await events.receive()) all.push_back(std::move(*event));
  co_return all;
}

}  // namespace zelto::testing
