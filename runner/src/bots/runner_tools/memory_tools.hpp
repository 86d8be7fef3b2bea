// The bodies of memory_update, memory_log and recall.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/src/json/value.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_context.hpp"

namespace zelto::runner_tools {

inline constexpr std::string_view memory_budget_warning =
    " MEMORY.md is over its budget (the first 200 lines / 24000 bytes load); consolidate it with replace, remove, "
    "or a topic file.";

// Need context.memory.
agent::ToolOutput memory_update(const json::Value& arguments, const RunnerToolContext& context);
agent::ToolOutput memory_log(const json::Value& arguments, const RunnerToolContext& context);

inline constexpr std::size_t recall_default_limit = 20;
inline constexpr std::size_t recall_max_limit = 50;
// Chat hit texts are cut to this many characters.
inline constexpr std::size_t recall_text_chars = 240;

// Memory hits first, then the bot's chats; newest first, timeless last.
agent::ToolOutput recall(const json::Value& arguments, const RunnerToolContext& context);

}  // namespace zelto::runner_tools
