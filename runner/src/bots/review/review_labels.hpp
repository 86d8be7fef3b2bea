// The labels Auto-review's context starts its lines with, and the bot names
// that could pass for them: a name that equals one, or carries a line break
// or another character that does not print, would let a bot's own words read
// as the user's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::review {

// The label of the user's lines.
inline constexpr std::string_view user_label = "User";
// The label of what the Runner itself reports.
inline constexpr std::string_view runner_label = "Runner";

// Why a bot may not take this name, or none when it may.
std::optional<std::string> refused_bot_name(std::string_view name);

// The name as the context shows it: in quotes with its odd characters
// escaped when it holds any, or equals a label; else as it stands.
std::string shown_bot_name(std::string_view name);

}  // namespace zelto::review
