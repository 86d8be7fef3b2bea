// AgentHooks that record every call in a log and answer what the test set.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/agent_loop/agent_hooks.hpp"

namespace zelto::testing {

// What a tool hook saw of one call.
struct SeenToolCall {
  std::string id;
  std::string name;
  json::Value arguments;          // prepared (before) or final (after)
  std::optional<std::string> parent_id;
  std::optional<agent::ToolResult> result;  // after only
  bool is_error = false;                    // after only
};

// The log holds, in call order: "transform", "steering", "follow_up",
// "before {name}", "after {name}", "stop_after_turn", "prepare_next_turn".
// Unset answers are the defaults. Safe from any thread.
class RecordingHooks final : public agent::AgentHooks {
 public:
  std::function<std::optional<agent::BeforeToolCallAnswer>(const agent::BeforeToolCallContext&)> before;
  std::function<std::optional<agent::AfterToolCallAnswer>(const agent::AfterToolCallContext&)> after;
  std::function<bool(const agent::TurnView&)> stop;
  std::function<std::optional<agent::TurnUpdate>(const agent::TurnView&)> next_turn;
  // Answered in order by the polls, one list each; empty once used up.
  std::deque<std::vector<agent::AgentMessage>> steering;
  std::deque<std::vector<agent::AgentMessage>> follow_ups;

  Task<std::vector<agent::AgentMessage>> transform_messages(std::vector<agent::AgentMessage> messages,
                                                            CancellationToken cancel) override;
  Task<std::vector<agent::AgentMessage>> steering_messages() override;
  Task<std::vector<agent::AgentMessage>> follow_up_messages() override;
  Task<std::optional<agent::BeforeToolCallAnswer>> before_tool_call(agent::BeforeToolCallContext context) override;
  Task<std::optional<agent::AfterToolCallAnswer>> after_tool_call(agent::AfterToolCallContext context) override;
  Task<bool> stop_after_turn(agent::TurnView turn) override;
  Task<std::optional<agent::TurnUpdate>> prepare_next_turn(agent::TurnView previous_turn) override;

  std::vector<std::string> log() const;
  std::vector<SeenToolCall> seen_before() const;
  std::vector<SeenToolCall> seen_after() const;
  // The message count of each transform's input.
  std::vector<std::size_t> transformed_sizes() const;

 private:
  void note(std::string entry);
  std::vector<agent::AgentMessage> next(std::deque<std::vector<agent::AgentMessage>>& script);

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<SeenToolCall> seen_before_;
  std::vector<SeenToolCall> seen_after_;
  std::vector<std::size_t> transformed_sizes_;
};

}  // namespace zelto::testing
