/*
 * Prepares and runs Auto-review for one tool call, and adapts a script host's catalogue to the
 * lookup a ToolCallCheck carries. A gate builds its input with review_input and passes it to
 * review_action, which reads the enabled setting before it involves a reviewer.
 */
#include "runner/src/bots/permissions/tool_call_check.hpp"

#include <utility>

#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"
#include "runner/src/state/roster/bots.hpp"

namespace zelto::permissions {

// Copies what it takes from the call, because a gate still reads the same call after the review,
// for instance to fill a card.
review::AutoReviewInput review_input(const ToolCallCheck& call, std::string service, std::string tool, std::string description,
                             json::Value arguments, bool offer_rule) {
  review::AutoReviewInput input;
  input.bot_name = call.bot.name;
  input.provider = call.bot.provider;
  input.chat_id = call.chat_id;
  input.turn = call.turn;
  input.cancel = call.cancel;
  input.service = std::move(service);
  input.tool = std::move(tool);
  input.description = std::move(description);
  input.arguments = std::move(arguments);
  input.script = call.script_code;
  input.offer_rule = offer_rule;
  return input;
}

McpToolLookup script_tool_lookup(std::shared_ptr<const mcp_tools::ScriptToolHost> host) {
  // The lambda shares ownership of the host, so the lookup outlives the caller's pointer. The host
  // must not be null.
  return [host = std::move(host)](std::string_view name) -> std::optional<McpToolFacts> {
    std::shared_ptr<const mcp_tools::McpTool> tool = mcp_tools::find_mcp_tool_entry(*host, name);
    if (!tool) return std::nullopt;
    // Filled by position: the first four fields are all strings, so a swapped pair would still
    // compile.
    return McpToolFacts{tool->plugin_id(), tool->plugin_name(), tool->server_name(), tool->listed_name(),
                        static_cast<int>(tool->kind()), tool->listed_position()};
  };
}

Task<review::ReviewOutcome> review_action(const ToolCallCheck& call, review::AutoReviewInput input) {
  if (!roster::auto_review_settings(*call.app).is_enabled) co_return review::review_outcome::NotReviewed{};
  Task<review::ReviewOutcome> review = call.reviewer ? call.reviewer(std::move(input)) : review::run_auto_review(*call.app, std::move(input));
  co_return co_await std::move(review);
}

}  // namespace zelto::permissions
