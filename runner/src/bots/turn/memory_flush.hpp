// The memory flush before a compaction: one short, silent agent run in which
// the bot may save durable facts (memory_update) and traces (memory_log)
// before the older part of its conversation leaves its context. Only the
// memory writes stay; the run's messages and events go nowhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/runner_tools/memory_operations.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

inline constexpr std::string_view kHousekeepingRefusal = "Only memory_update and memory_log run during housekeeping.";
inline constexpr std::chrono::seconds kMemoryFlushLimit{120};

// "[Housekeeping before compaction] {lead} Before that, …" with the lead
// naming the label (the first message that stays) or, without one, "the
// messages above".
std::string housekeeping_prompt(std::optional<std::string_view> label);

// "You are {name}, a bot in Zelto, doing housekeeping on your own memory.\n"
// and, when the memory holds more than white space, the untrimmed memory.
std::string housekeeping_system_prompt(std::string_view bot_name, std::string_view memory_text);

// The refusal for any tool but exactly "memory_update" and "memory_log".
std::optional<std::string_view> housekeeping_tool_gate(std::string_view tool_name);

// Whether the list offers both memory tools.
bool offers_memory_tools(std::span<const std::shared_ptr<const agent::Tool>> tools);

// The flush run's hooks: the gate before each call, and compaction messages
// read as the user message of their summary.
class HousekeepingHooks final : public agent::AgentHooks {
 public:
  Task<std::optional<agent::BeforeToolCallAnswer>> before_tool_call(agent::BeforeToolCallContext context) override;
  std::vector<agent::AgentMessage> convert_messages(std::span<const agent::AgentMessage> messages) override;
};

// memory_update and memory_log for the bot's memory home, recording the
// chat as their source; none without memory operations.
using MemoryFlushTools = std::function<std::vector<std::shared_ptr<const agent::Tool>>(
    app::App& app, const std::filesystem::path& memory_home, std::string_view chat_id, const roster::Bot& bot)>;

// The two memory tools bound to `memory`; an empty list without it.
MemoryFlushTools memory_flush_tools(std::shared_ptr<app::App> app, std::shared_ptr<runner_tools::MemoryOperations> memory);
// The same on the App the flush is called with, for services made before
// any App (the flush run borrows it).
MemoryFlushTools memory_flush_tools(std::shared_ptr<runner_tools::MemoryOperations> memory);

// The running turn's system prompt, tools and cache points.
struct TurnAgentSetup {
  agent::SharedText system_prompt;
  std::vector<std::shared_ptr<const agent::Tool>> tools;
  std::vector<std::uint64_t> cache_points;
};

struct MemoryFlushInput {
  std::string chat_id;
  roster::Bot bot;
  std::shared_ptr<const agent::Provider> provider;
  // The whole conversation, a leading compaction message included.
  std::span<const agent::AgentMessage> conversation;
  agent::CompactionSettings settings;
  // The in-conversation form with the turn's prompt and tools; else the
  // separate form.
  const TurnAgentSetup* setup = nullptr;
  MemoryFlushTools flush_tools;
  Clock::Duration limit = kMemoryFlushLimit;
};

// Skipped silently when switched off, already cancelled, the chat is
// unknown, nothing lies before the cut, or no memory tool is offered; else
// runs and logs its outcome. Never fails.
Task<void> flush_memory_before_compaction(app::App& app, MemoryFlushInput input, CancellationToken cancel);

}  // namespace zelto::turn
