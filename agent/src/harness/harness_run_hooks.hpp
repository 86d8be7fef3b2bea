// The agent-loop hooks of one harness run: the queue feeds steering and
// follow-up messages, the harness hooks transform messages and judge tool
// calls, and the compaction step runs at the top of every later turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "agent/src/harness/harness_compaction.hpp"
#include "agent/src/harness/harness_queue.hpp"

namespace zelto::agent {

class HarnessRunHooks final : public AgentHooks {
 public:
  HarnessRunHooks(HarnessCompactionState compaction, std::shared_ptr<HarnessQueue> queue)
      : compaction_(std::move(compaction)), queue_(std::move(queue)) {}

  // The compaction state the run shares, its compacted-messages slot
  // included.
  const HarnessCompactionState& compaction() const { return compaction_; }
  // How many of the run's new messages the last compacted list holds.
  std::size_t compacted_new_messages() const { return compacted_new_messages_.load(); }

  // An empty text through the context hooks; the text they give is dropped.
  Task<std::vector<AgentMessage>> transform_messages(std::vector<AgentMessage> messages,
                                                     CancellationToken cancel) override;
  // convert_messages_for_model: custom messages other than compaction
  // messages are left out.
  std::vector<AgentMessage> convert_messages(std::span<const AgentMessage> messages) override;
  Task<std::vector<AgentMessage>> steering_messages() override;
  Task<std::vector<AgentMessage>> follow_up_messages() override;
  Task<std::optional<BeforeToolCallAnswer>> before_tool_call(BeforeToolCallContext context) override;
  Task<std::optional<AfterToolCallAnswer>> after_tool_call(AfterToolCallContext context) override;
  // run_compaction of the previous turn's context.
  Task<std::optional<TurnUpdate>> prepare_next_turn(TurnView previous_turn) override;

 private:
  HarnessCompactionState compaction_;
  std::shared_ptr<HarnessQueue> queue_;
  std::atomic<std::size_t> compacted_new_messages_{0};
};

}  // namespace zelto::agent
