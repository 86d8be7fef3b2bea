// The hooks of an Agent's run: the steering and follow-up messages come from
// the agent's queues, every other operation from the agent's own hooks.
#pragma once

#include <atomic>
#include <memory>

#include "agent/src/agent/agent_handle.hpp"
#include "agent/src/agent_loop/agent_hooks.hpp"

namespace zelto::agent {

class AgentRunHooks final : public AgentHooks {
 public:
  AgentRunHooks(std::shared_ptr<const AgentQueues> queues, std::shared_ptr<AgentHooks> inner)
      : queues_(std::move(queues)), inner_(std::move(inner)) {}

  // The next steering poll answers nothing and leaves the queue alone; of
  // two concurrent polls at most one sees the flag.
  void skip_next_steering() { skip_next_steering_.store(true); }

  Task<std::vector<AgentMessage>> transform_messages(std::vector<AgentMessage> messages,
                                                     CancellationToken cancel) override;
  std::vector<AgentMessage> convert_messages(std::span<const AgentMessage> messages) override;
  Task<std::vector<AgentMessage>> steering_messages() override;
  Task<std::vector<AgentMessage>> follow_up_messages() override;
  Task<std::optional<BeforeToolCallAnswer>> before_tool_call(BeforeToolCallContext context) override;
  Task<std::optional<AfterToolCallAnswer>> after_tool_call(AfterToolCallContext context) override;
  Task<bool> stop_after_turn(TurnView turn) override;
  Task<std::optional<TurnUpdate>> prepare_next_turn(TurnView previous_turn) override;

 private:
  std::shared_ptr<const AgentQueues> queues_;
  std::shared_ptr<AgentHooks> inner_;
  std::atomic<bool> skip_next_steering_{false};
};

}  // namespace zelto::agent
