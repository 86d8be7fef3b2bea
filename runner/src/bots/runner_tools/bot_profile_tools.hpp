// The bodies of create_bot and edit_bot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/src/json/value.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_context.hpp"

namespace zelto::runner_tools {

// Names are at most this many characters (Unicode scalar values).
inline constexpr std::size_t max_bot_name_chars = 24;
// A new bot joins the turn's group while it holds at most this many bots.
inline constexpr std::size_t group_join_limit = 5;

struct BotLook {
  std::string_view symbol_name;
  std::string_view accent;
};
inline constexpr std::array<BotLook, 8> bot_looks{{
    {"chevron.left.forwardslash.chevron.right", "blue"},
    {"binoculars.fill", "teal"},
    {"pencil.and.scribble", "pink"},
    {"bolt.horizontal.fill", "orange"},
    {"leaf.fill", "green"},
    {"wand.and.stars", "purple"},
    {"flame.fill", "red"},
    {"sparkles", "indigo"},
}};

// h = 7, then h = h * 31 + byte (32 bits) over the UTF-8 of the fully
// lower-cased name; the index is h mod 8.
std::size_t bot_look_index(std::string_view name);

agent::ToolOutput create_bot(const json::Value& arguments, const RunnerToolContext& context);
agent::ToolOutput edit_bot(const json::Value& arguments, const RunnerToolContext& context);

}  // namespace zelto::runner_tools
