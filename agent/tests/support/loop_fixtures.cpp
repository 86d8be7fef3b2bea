/*
 * Assembles agent loop configurations for three sorts of run, which share sequential tool calls
 * and one retry policy but differ in their hooks. Both hook classes pass messages through
 * bot_turn_convert, so compaction summaries reach the conversation in the same form. BotTurnHooks
 * adds steering from a queue, and HousekeepingHooks adds a filter on tool names.
 */
#include "agent/tests/support/loop_fixtures.hpp"

#include <utility>

#include "agent/src/messages/custom_kinds.hpp"

namespace zelto::testing {

using namespace agent;

RetryPolicy turn_retry_policy() { return RetryPolicy{true, 3, 1000, 60000}; }

AgentLoopConfig bot_turn_config(std::shared_ptr<const Provider> provider, std::shared_ptr<AgentHooks> hooks,
                                std::shared_ptr<const OnEvent> on_event) {
  AgentLoopConfig config = AgentLoopConfig(std::move(provider)).with_hooks(std::move(hooks)).with_on_event(std::move(on_event));
  config.parallel_tool_calls = false;
  config.retry = turn_retry_policy();
  return config;
}

AgentLoopConfig compaction_config(std::shared_ptr<const Provider> provider) {
  // No hooks or observer are set here, so the config keeps its own defaults for them.
  AgentLoopConfig config(std::move(provider));
  config.parallel_tool_calls = false;
  config.retry = turn_retry_policy();
  return config;
}

// Keeps the order, but the result can be shorter than the input: custom messages of another kind,
// and compactions whose data cannot be read, are dropped silently.
std::vector<AgentMessage> bot_turn_convert(std::span<const AgentMessage> messages) {
  std::vector<AgentMessage> converted;
  for (const AgentMessage& message : messages) {
    const auto* custom = std::get_if<CustomMessage>(&message);
    if (!custom) {
      converted.push_back(message);
      continue;
    }
    if (custom->kind != compaction_kind) continue;
    Result<CompactionData> data = read_compaction_data(custom->data.get());
    if (!data.ok()) continue;
    // The user message takes over the timestamp of the compaction it replaces.
    converted.emplace_back(UserMessage{{TextPart{SharedText(data->summary)}}, custom->timestamp});
  }
  return converted;
}

std::vector<AgentMessage> BotTurnHooks::convert_messages(std::span<const AgentMessage> messages) {
  return bot_turn_convert(messages);
}

// Dereferences the queue directly, so BotTurnHooks must be built with a non-null one.
Task<std::vector<AgentMessage>> BotTurnHooks::steering_messages() { co_return steering_->take(); }

std::vector<AgentMessage> HousekeepingHooks::convert_messages(std::span<const AgentMessage> messages) {
  return bot_turn_convert(messages);
}

Task<std::optional<BeforeToolCallAnswer>> HousekeepingHooks::before_tool_call(BeforeToolCallContext context) {
  // The view stays valid because context is a by-value parameter, kept in the coroutine's frame.
  const std::string_view name = context.tool_call.name.view();
  // An empty answer lets the call go ahead. The names are compared exactly, so a tool called
  // memory_updates would be blocked.
  if (name == "memory_update" || name == "memory_log") co_return std::nullopt;
  co_return BeforeToolCallAnswer{std::string(kHousekeepingBlockReason), std::nullopt, true, false};
}

AgentLoopConfig housekeeping_config(std::shared_ptr<const Provider> provider) {
  // Each config gets a HousekeepingHooks object of its own, so runs share no hook object.
  AgentLoopConfig config = AgentLoopConfig(std::move(provider)).with_hooks(std::make_shared<HousekeepingHooks>());
  config.parallel_tool_calls = false;
  config.retry = turn_retry_policy();
  return config;
}

}  // namespace zelto::testing
