// The bodies of list_teammates and message_bot, and the lookup of a bot by
// id that edit_bot shares.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_context.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::runner_tools {

// Bots may pass an exchange on this many times without the user.
inline constexpr std::uint32_t message_hop_limit = 8;

inline constexpr std::string_view message_arguments_required_text = "bot_id and message are required";
inline constexpr std::string_view cannot_message_yourself_text = "You cannot message yourself";
inline constexpr std::string_view chat_is_gone_text = "Chat is gone";

// A copy of the bot with exactly that id, or "No bot with id {id}. Bots:
// {name} ({id}), …".
Result<roster::Bot> lookup_teammate(std::span<const roster::Bot> bots, std::string_view id);

// One text part: {"teammates": [...]} with a two-space indent, in roster
// order with the caller; details {summary: "Listed {n} teammates"}. Never
// fails.
agent::ToolOutput list_teammates(const json::Value& arguments, const RunnerToolContext& context);

// Stores a hand-over message in the teammate's direct chat (made when
// missing) and dispatches a "message" job for it without waiting. A failure
// leaves no message and no job.
agent::ToolOutput message_bot(const json::Value& arguments, const RunnerToolContext& context);

// A copy of the roster's bots, taken under the state lock.
std::vector<roster::Bot> copy_roster_bots(app::App& app);

// The text of a string member trimmed of white space; "" for anything else.
std::string trimmed_string_argument(const json::Value& arguments, std::string_view key);

}  // namespace zelto::runner_tools
