// The compaction in the middle of a turn's agent loop: at the top of each
// later turn of the loop, the context near the model's window is compacted
// inside the conversation, after the attachments of steering messages that
// arrived were fetched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/providers/provider.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/bots/turn/memory_flush.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// The pending-input step over the loop's messages (the attachments of
// relayed steering messages); null leaves them as they are.
using PendingInputStep = std::function<Task<std::vector<agent::AgentMessage>>(std::vector<agent::AgentMessage>)>;

// What the mid-turn hook reads of its turn.
struct MidTurnFacts {
  std::string chat_id;
  roster::Bot bot;
  std::shared_ptr<const agent::Provider> provider;
  agent::CompactionSettings settings;
  std::uint64_t context_window = 0;
  // The turn's own: a cancelled turn does not compact.
  CancellationToken turn_cancel;
  PendingInputStep pending_input;
  // The flush's memory tools; none skips the flush.
  MemoryFlushTools flush_tools;
};

// Whether the conversation is near the window: compaction on, a window,
// and the estimate above window − reserve.
bool is_near_context_window(const agent::CompactionSettings& settings, std::uint64_t context_window,
                            std::string_view system_prompt, std::span<const agent::AgentMessage> messages);

// The loop's context after the pending-input step and, when near the
// window, a compaction with its own cancellation; none when unchanged.
Task<std::optional<agent::AgentContext>> compact_mid_turn(app::App& app, const MidTurnFacts& facts,
                                                          const agent::AgentContext& context);

// The inner hooks with the mid-turn compaction at the top of each later
// turn (after the inner hooks' own update).
class MidTurnCompactionHooks final : public agent::AgentHooks {
 public:
  MidTurnCompactionHooks(app::App& app, std::shared_ptr<agent::AgentHooks> inner, MidTurnFacts facts);

  Task<std::vector<agent::AgentMessage>> transform_messages(std::vector<agent::AgentMessage> messages,
                                                            CancellationToken cancel) override;
  std::vector<agent::AgentMessage> convert_messages(std::span<const agent::AgentMessage> messages) override;
  bool converts_each_message_alone() const override;
  Task<std::vector<agent::AgentMessage>> steering_messages() override;
  Task<std::vector<agent::AgentMessage>> follow_up_messages() override;
  Task<std::optional<agent::BeforeToolCallAnswer>> before_tool_call(agent::BeforeToolCallContext context) override;
  Task<std::optional<agent::AfterToolCallAnswer>> after_tool_call(agent::AfterToolCallContext context) override;
  Task<bool> stop_after_turn(agent::TurnView turn) override;
  Task<std::optional<agent::TurnUpdate>> prepare_next_turn(agent::TurnView previous_turn) override;

 private:
  app::App& app_;
  std::shared_ptr<agent::AgentHooks> inner_;
  MidTurnFacts facts_;
};

}  // namespace zelto::turn
