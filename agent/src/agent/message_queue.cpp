/*
 * Keeps messages and mode together under one lock, so a push, a take and a mode change never see
 * each other half done.
 */
#include "agent/src/agent/message_queue.hpp"

#include <iterator>
#include <utility>

namespace zelto::agent {

void MessageQueue::push(AgentMessage message) {
  state_.with_lock([&](State& state) { state.messages.push_back(std::move(message)); });
}

std::vector<AgentMessage> MessageQueue::take() {
  return state_.with_lock([](State& state) {
    std::vector<AgentMessage> taken;
    // front() and pop_front() below need a non-empty deque.
    if (state.messages.empty()) return taken;
    if (state.mode == QueueMode::All) {
      taken.assign(std::make_move_iterator(state.messages.begin()), std::make_move_iterator(state.messages.end()));
      state.messages.clear();
    } else {
      // With a, b, c queued, this gives a and leaves b, c; under All the same take gives a, b, c
      // and leaves nothing.
      taken.push_back(std::move(state.messages.front()));
      state.messages.pop_front();
    }
    return taken;
  });
}

void MessageQueue::clear() {
  // The messages are released after the lock.
  std::deque<AgentMessage> dropped = state_.with_lock([](State& state) { return std::exchange(state.messages, {}); });
}

bool MessageQueue::is_empty() const {
  return with_lock(state_, [](const State& state) { return state.messages.empty(); });
}

void MessageQueue::set_mode(QueueMode mode) {
  state_.with_lock([mode](State& state) { state.mode = mode; });
}

}  // namespace zelto::agent
