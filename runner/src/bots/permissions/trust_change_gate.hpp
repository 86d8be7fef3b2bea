// The gate before the runner tools that widen what a bot may do without
// asking: a working folder given to a new bot or changed on any bot (inside
// it writes and confined commands never ask; an allowed one is kept as the
// folder it leads to then), another bot's instructions
// or model, and a routine created or changed (it runs the bot's prompt
// later with nobody watching). Such a change is the user's to allow, so it
// passes what a command that local review does not pass passes: a saved
// rule or Auto-review, then a card naming the change, refused when nobody
// can answer. A working folder that would reach the user's credentials or
// the Runner's data is refused outright. Everything else passes untouched.
#pragma once

#include <optional>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/bots/permissions/tool_call_check.hpp"

namespace zelto::permissions {

// What the call would change that needs the user: the card's line and what
// Auto-review is told; none for a call that widens nothing.
struct TrustChange {
  // Set: the arguments the call runs with once allowed.
  std::optional<json::Value> arguments;
  std::string summary;
  std::string description;
};

// Refused outright: the text; else the change that needs the user, if any.
struct TrustCheck {
  std::optional<std::string> refusal;
  std::optional<TrustChange> change;
};

bool is_trust_change_tool(std::string_view tool_name);

// Reads the roster (the edited bot, its name); no waiting.
TrustCheck trust_check(app::App& app, const ToolCallCheck& call);

Task<ToolCallVerdict> check_trust_change_call(const ToolCallCheck& call);

}  // namespace zelto::permissions
