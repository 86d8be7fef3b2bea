// What the turn's permission hook knows of one tool call, and what it
// answers: the call proceeds, or it is refused with the text the model
// reads (flagged superseded when the user sent a new message instead).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/tools/refused_paths.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/bots/review/review_context.hpp"
#include "runner/src/bots/review/review_model_check.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_tools {
class ScriptToolHost;
}

namespace zelto::permissions {

// What the hook needs of the MCP tool behind a call's name.
struct McpToolFacts {
  std::string plugin_id;
  std::string plugin_name;
  std::string server_name;
  std::string listed_name;  // the tool's name as its server lists it
  int kind = 0;             // 0: a server's tool; else one of the resource tools
  // Where the server's list held the tool: the live list is looked at
  // there first.
  std::size_t listed_position = 0;
};

// Finds the MCP tool of the turn's script catalogue whose script name is
// exactly the call's name.
using McpToolLookup = std::function<std::optional<McpToolFacts>(std::string_view)>;

// Asks Auto-review about one action.
using AutoReviewer = std::function<Task<review::ReviewOutcome>(review::AutoReviewInput)>;

// The lookup over a script host's catalogue of plugin tools.
McpToolLookup script_tool_lookup(std::shared_ptr<const mcp_tools::ScriptToolHost> host);

struct ToolCallCheck {
  std::shared_ptr<app::App> app;
  std::string call_id;
  std::string tool_name;
  json::Value arguments;
  std::string chat_id;
  roster::Bot bot;
  std::filesystem::path working_folder;
  CancellationToken cancel;
  // The code of the codemode script that made the call, when one did.
  std::optional<std::string> script_code;
  // Nobody is there to answer a permission request (a routine's run).
  bool unattended = false;
  review::ReviewTurn turn;
  // True once the chat's running turn holds a user message that arrived
  // after the call began. Empty: never.
  std::function<bool()> steering_waiting;
  // Empty: no MCP tool stands behind any name (a turn without a script
  // host).
  McpToolLookup find_mcp_tool;
  // Empty: run_auto_review.
  AutoReviewer reviewer;
  // Where an allowed write outside the bot's folders is recorded for the
  // file tools; null: the turn's tools hold no such rule.
  std::shared_ptr<tools::OutsideWriteLeave> outside_writes;
};

// What Auto-review is told of the call: the bot, chat, turn, stop signal
// and script come from the call; the rest is the action's own.
review::AutoReviewInput review_input(const ToolCallCheck& call, std::string service, std::string tool, std::string description,
                             json::Value arguments, bool offer_rule);

// Auto-review's outcome for the action: "not reviewed" while Auto-review
// is off, without asking the reviewer.
Task<review::ReviewOutcome> review_action(const ToolCallCheck& call, review::AutoReviewInput input);

struct ToolCallVerdict {
  // Set: the call is refused with this text.
  std::optional<std::string> refusal;
  bool superseded = false;
  // Set on a call that proceeds: the arguments it runs with instead.
  std::optional<json::Value> arguments;

  static ToolCallVerdict proceed() { return {}; }
  static ToolCallVerdict proceed_with(json::Value arguments) {
    return ToolCallVerdict{std::nullopt, false, std::move(arguments)};
  }
  static ToolCallVerdict refuse(std::string text, bool superseded = false) {
    return ToolCallVerdict{std::move(text), superseded};
  }
  bool proceeds() const { return !refusal.has_value(); }
};

}  // namespace zelto::permissions
