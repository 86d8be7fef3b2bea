// What starting or continuing a run answers: the messages the run added, or
// why it did not run.
#pragma once

#include <utility>
#include <variant>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// `Error` is an enumeration with a text_of(Error) found by lookup.
template <class Error>
class RunOutcome {
 public:
  RunOutcome(std::vector<AgentMessage> messages) : state_(std::in_place_index<0>, std::move(messages)) {}
  RunOutcome(Error error) : state_(std::in_place_index<1>, error) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the wrong side is a broken invariant.
  const std::vector<AgentMessage>& messages() const& { return std::get<0>(state_); }
  std::vector<AgentMessage>&& messages() && { return std::get<0>(std::move(state_)); }
  Error error() const { return std::get<1>(state_); }

 private:
  std::variant<std::vector<AgentMessage>, Error> state_;
};

}  // namespace zelto::agent
