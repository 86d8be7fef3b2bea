// The run configurations that bot turns, their housekeeping (the memory
// flush before a compaction) and compaction runs put into the agent loop,
// as fixtures for the loop's tests.
#pragma once

#include <memory>
#include <string_view>

#include "agent/src/agent/message_queue.hpp"
#include "agent/src/agent_loop/agent_hooks.hpp"
#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "agent/src/retry/retry_policy.hpp"

namespace zelto::testing {

inline constexpr std::string_view kHousekeepingBlockReason =
    "Only memory_update and memory_log run during housekeeping.";

// Enabled, 3 retries, 1000 ms base, 60000 ms cap.
agent::RetryPolicy turn_retry_policy();

// Calls one at a time, the turn retry policy, the hooks and the observer.
agent::AgentLoopConfig bot_turn_config(std::shared_ptr<const agent::Provider> provider,
                                       std::shared_ptr<agent::AgentHooks> hooks,
                                       std::shared_ptr<const agent::OnEvent> on_event);
// Calls one at a time, the turn retry policy.
agent::AgentLoopConfig compaction_config(std::shared_ptr<const agent::Provider> provider);

// Like the default conversion, except that a "compaction" message becomes a
// user message carrying its summary.
std::vector<agent::AgentMessage> bot_turn_convert(std::span<const agent::AgentMessage> messages);

// A bot turn's hooks: steering from the turn's queue (mode All) and the bot
// turn's conversion; the other operations are the defaults.
class BotTurnHooks final : public agent::AgentHooks {
 public:
  explicit BotTurnHooks(std::shared_ptr<agent::MessageQueue> steering) : steering_(std::move(steering)) {}
  std::vector<agent::AgentMessage> convert_messages(std::span<const agent::AgentMessage> messages) override;
  Task<std::vector<agent::AgentMessage>> steering_messages() override;

 private:
  std::shared_ptr<agent::MessageQueue> steering_;
};

// The housekeeping run's hooks: only "memory_update" and "memory_log" run;
// every other call is blocked with kHousekeepingBlockReason.
class HousekeepingHooks final : public agent::AgentHooks {
 public:
  std::vector<agent::AgentMessage> convert_messages(std::span<const agent::AgentMessage> messages) override;
  Task<std::optional<agent::BeforeToolCallAnswer>> before_tool_call(agent::BeforeToolCallContext context) override;
};

// Calls one at a time, the turn retry policy, HousekeepingHooks.
agent::AgentLoopConfig housekeeping_config(std::shared_ptr<const agent::Provider> provider);

}  // namespace zelto::testing
