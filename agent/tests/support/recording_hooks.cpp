/*
 * Implements the loop's hooks as probes: each hook first notes its name in the log, some also
 * store what they were given, and the answer then comes from a test's callback or from a scripted
 * list. One mutex guards the log, the stored calls and the taking of scripted answers. It is not
 * recursive, so each lock ends before another locking method or a callback runs.
 */
#include "agent/tests/support/recording_hooks.hpp"

#include <utility>

namespace zelto::testing {

using namespace agent;

namespace {

// The id is copied out, so the record doesn't depend on the parent call living on.
std::optional<std::string> id_of(const ToolCall* call) {
  if (!call) return std::nullopt;
  return call->id.str();
}

}  // namespace

void RecordingHooks::note(std::string entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

// Takes the front list and removes it under the lock, so two polls can't get the same answer. A
// script of two lists answers the first two polls, and the third gets an empty list.
std::vector<AgentMessage> RecordingHooks::next(std::deque<std::vector<AgentMessage>>& script) {
  std::lock_guard lock(mutex_);
  if (script.empty()) return {};
  std::vector<AgentMessage> answer = std::move(script.front());
  script.pop_front();
  return answer;
}

Task<std::vector<AgentMessage>> RecordingHooks::transform_messages(std::vector<AgentMessage> messages,
                                                                   CancellationToken) {
  note("transform");
  {
    // Locked separately from note(), which takes the same mutex and would deadlock if called
    // inside this block.
    std::lock_guard lock(mutex_);
    transformed_sizes_.push_back(messages.size());
  }
  co_return messages;
}

Task<std::vector<AgentMessage>> RecordingHooks::steering_messages() {
  note("steering");
  co_return next(steering);
}

Task<std::vector<AgentMessage>> RecordingHooks::follow_up_messages() {
  note("follow_up");
  co_return next(follow_ups);
}

Task<std::optional<BeforeToolCallAnswer>> RecordingHooks::before_tool_call(BeforeToolCallContext context) {
  note("before " + context.tool_call.name.str());
  {
    std::lock_guard lock(mutex_);
    seen_before_.push_back(SeenToolCall{context.tool_call.id.str(), context.tool_call.name.str(), context.arguments,
                                        id_of(context.parent_call), std::nullopt, false});
  }
  // The callback runs with the mutex free, so it may read log() or seen_before(), which already
  // include this call.
  co_return before ? before(context) : std::nullopt;
}

Task<std::optional<AfterToolCallAnswer>> RecordingHooks::after_tool_call(AfterToolCallContext context) {
  note("after " + context.tool_call.name.str());
  {
    std::lock_guard lock(mutex_);
    // Unlike the record made before the call, this one carries the result and the error flag as
    // they were handed to the hook.
    seen_after_.push_back(SeenToolCall{context.tool_call.id.str(), context.tool_call.name.str(), context.arguments,
                                       id_of(context.parent_call), context.result, context.is_error});
  }
  co_return after ? after(context) : std::nullopt;
}

Task<bool> RecordingHooks::stop_after_turn(TurnView turn) {
  note("stop_after_turn");
  co_return stop ? stop(turn) : false;
}

Task<std::optional<TurnUpdate>> RecordingHooks::prepare_next_turn(TurnView previous_turn) {
  note("prepare_next_turn");
  co_return next_turn ? next_turn(previous_turn) : std::nullopt;
}

// Returns a copy made under the lock, so the caller can go through it while hooks keep adding
// entries.
std::vector<std::string> RecordingHooks::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<SeenToolCall> RecordingHooks::seen_before() const {
  std::lock_guard lock(mutex_);
  return seen_before_;
}

std::vector<SeenToolCall> RecordingHooks::seen_after() const {
  std::lock_guard lock(mutex_);
  return seen_after_;
}

std::vector<std::size_t> RecordingHooks::transformed_sizes() const {
  std::lock_guard lock(mutex_);
  return transformed_sizes_;
}

}  // namespace zelto::testing
