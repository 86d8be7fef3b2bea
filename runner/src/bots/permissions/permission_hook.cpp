/*
 * Takes each tool call through the checks it must pass and returns one verdict. A call that
 * find_mcp_tool recognises goes through check_mcp_call first, which tries the manifest, the live
 * listing, a pinned rule, Auto-review and at last a permission card, stopping at the first that
 * settles it. An empty result there means "go on", not "allowed": the call still reaches the file
 * change, trust change or command gate, chosen by tool name. A refusal ends the call at once.
 */
#include "runner/src/bots/permissions/permission_hook.hpp"

#include <shared_mutex>
#include <utility>
#include <variant>

#include "base/src/base/async/race.hpp"
#include "runner/src/bots/permissions/command_gate.hpp"
#include "runner/src/bots/permissions/file_change_gate.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/bots/permissions/trust_change_gate.hpp"
#include "runner/src/bots/review/review_model_check.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/tool_rules.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"

namespace zelto::permissions {
namespace {

// Takes its parameters by value, so the coroutine's own frame keeps the app and both strings alive
// for as long as connecting takes.
Task<Result<std::shared_ptr<mcp::ServerConnection>>> connect_server(std::shared_ptr<app::App> app,
                                                                     std::string plugin_id, std::string server) {
  auto connecting = mcp::connect_plugin_server(app, plugin_id, server);
  co_return co_await std::move(connecting);
}

bool lists_name(const json::Value& tool, std::string_view name) {
  const json::Value* listed = tool.is_object() ? tool.find("name") : nullptr;
  return listed != nullptr && listed->is_string() && listed->as_string() == name;
}

// Calls `look` on the listed tool named `name`, in place under the list's
// read lock: every call of a plugin tool passes here, and a list may hold
// hundreds of tools with large schemas. The tool is looked for first at
// `position`, where the list held it when the turn's catalogue was made:
// walking the whole list after each round trip to the server cost more
// than the rest of the hook.
template <class Look>
void look_at_listed_tool(const mcp::ServerConnection& connection, std::string_view name, std::size_t position,
                         Look look) {
  // The lock is held while `look` runs, so `look` must be short and copy what it needs; the tool
  // reference is not valid afterwards. The position is only a hint: the name is compared again
  // because the list may have changed, and a stale or too large position falls back to the walk.
  // When no tool has the name, `look` is not called.
  std::shared_lock lock(connection.tools_mutex);
  const std::vector<json::Value>& tools = connection.tools;
  if (position < tools.size() && lists_name(tools[position], name)) return look(tools[position]);
  for (const json::Value& tool : tools) {
    if (!lists_name(tool, name)) continue;
    look(tool);
    return;
  }
}

// A missing hint, or one that is not a JSON boolean, such as the string "true", counts as not
// read-only, so a malformed listing leads to more checks, not fewer.
bool says_read_only(const json::Value& tool) {
  const json::Value* annotations = tool.is_object() ? tool.find("annotations") : nullptr;
  const json::Value* hint = annotations != nullptr && annotations->is_object() ? annotations->find("readOnlyHint")
                                                                                : nullptr;
  return hint != nullptr && hint->is_bool() && hint->as_bool();
}

// Each refusal tells the model what to do next, so a denial is not retried and a new message is
// followed. The two allowing outcomes have no text.
std::string refusal_text(PermissionOutcome outcome, const std::string& tool) {
  switch (outcome) {
    case PermissionOutcome::deny:
      return "The user did not allow " + tool + ". Do not retry it; ask what they want instead.";
    case PermissionOutcome::expired:
      return "Nobody answered the permission request for " + tool + " in time. Say what you needed and stop.";
    case PermissionOutcome::superseded:
      return "The user sent a new message instead of answering, so " + tool + " did not run. Follow that message.";
    case PermissionOutcome::allow:
    case PermissionOutcome::always: break;
  }
  return {};
}

// The MCP checks; none when the call may go on to the command gate.
Task<std::optional<ToolCallVerdict>> check_mcp_call(const ToolCallCheck& call, const McpToolFacts& tool) {
  app::App& app = *call.app;
  if (tool.kind != 0) co_return std::nullopt;
  // Comes before the live look because the manifest is at hand: a match here spares the
  // connection, the review and the card.
  if (plugin_marks_read_only(app, tool.plugin_id, tool.listed_name)) co_return std::nullopt;
  Task<LiveToolLook> looking = look_at_live_tool(call.app, tool, call.cancel);
  const LiveToolLook live = co_await std::move(looking);
  if (live.stopped) co_return ToolCallVerdict::refuse(std::string(stopped_text));
  // A server that does not start or finish its handshake fails the call
  // with its own error before any review or card: nothing would run.
  if (live.connect_error) co_return ToolCallVerdict::refuse(*live.connect_error);
  if (live.read_only) co_return std::nullopt;

  const roster::AutoReview settings = roster::auto_review_settings(app);
  std::optional<std::string> reason;
  if (settings.is_enabled) {
    // Pinned rules count only while Auto-review is on; with it off, even a rule that allows this
    // tool is not looked up and the user is asked.
    std::optional<roster::AutoReviewRule> rule = find_tool_permission_rule(settings, tool.plugin_id, tool.listed_name);
    if (rule && rule->behavior == roster::review_allow) co_return std::nullopt;
    // A pinned rule with another behavior sets the reason, which both skips the model review below
    // and tells the user why the card appeared.
    if (rule) reason = chat::reason_your_rule(rule->text);
  }
  if (settings.is_enabled && !reason) {
    review::AutoReviewInput input =
        review_input(call, tool.plugin_name, tool.listed_name, live.description, call.arguments, false);
    Task<review::ReviewOutcome> review = review_action(call, std::move(input));
    review::ReviewOutcome outcome = co_await std::move(review);
    if (std::holds_alternative<review::review_outcome::Allow>(outcome)) co_return std::nullopt;
    // An outcome that is neither Allow nor Ask leaves the reason empty and still goes on to the
    // user; only Allow lets the call past.
    if (const auto* asked = std::get_if<review::review_outcome::Ask>(&outcome)) reason = asked->reason;
  }

  // Must come before the card is made: with nobody to answer, the turn would wait out the whole
  // answer limit.
  if (call.unattended) {
    const std::string why = reason ? *reason : std::string(auto_review_off_change_reason);
    co_return ToolCallVerdict::refuse(tool.listed_name + " needs the user's permission (" + why +
                                      "), and nobody is here to give it. Report what you would do; the user can add "
                                      "an Auto-review rule allowing it.");
  }
  PermissionAsk ask;
  ask.card.plugin_id = tool.plugin_id;
  ask.card.plugin_name = tool.plugin_name;
  ask.card.tool = tool.listed_name;
  ask.card.summary = summarize_tool_call(tool.listed_name, call.arguments);
  ask.card.arguments = call.arguments;
  ask.card.reason = reason;
  ask.chat_id = call.chat_id;
  ask.bot_id = call.bot.id;
  ask.offered_rule = mcp_tool_offered_rule(tool.plugin_id, tool.plugin_name, tool.listed_name);
  ask.cancel = call.cancel;
  ask.steering_waiting = call.steering_waiting;
  Task<PermissionOutcome> asking = ask_permission(call.app, std::move(ask));
  const PermissionOutcome outcome = co_await std::move(asking);
  if (outcome == PermissionOutcome::allow || outcome == PermissionOutcome::always) co_return std::nullopt;
  // The flag sets a refusal caused by the user's new message apart from a denial or an expired
  // card.
  co_return ToolCallVerdict::refuse(refusal_text(outcome, tool.listed_name),
                                    outcome == PermissionOutcome::superseded);
}

}  // namespace

bool plugin_marks_read_only(app::App& app, std::string_view plugin_id, std::string_view listed_name) {
  // The entry found points into the locked plugin state, so it is read inside the lock and only
  // the bool leaves. A plugin that is not installed gives false, which sends the call on to the
  // live look.
  return installed::with_plugin_lock(app, [&](installed::PluginState& state) {
    const plugins::Installed* installed = installed::find_installed_plugin(state.installed, plugin_id);
    return installed != nullptr && installed::tool_is_read_only(installed->manifest.tools, listed_name);
  });
}

Task<LiveToolLook> look_at_live_tool(std::shared_ptr<app::App> app, McpToolFacts tool, CancellationToken cancel) {
  LiveToolLook look;
  // A live connection is what connecting would give at once; only a real
  // connect is raced against the stop.
  std::shared_ptr<mcp::ServerConnection> connection =
      plugin_host::mcp_host(*app).get_live_connection(mcp::connection_key(tool.plugin_id, tool.server_name));
  if (!connection) {
    Task<Result<std::shared_ptr<mcp::ServerConnection>>> connecting =
        connect_server(std::move(app), tool.plugin_id, tool.server_name);
    Task<void> stopping = cancel.cancelled();
    // Index 0 is the connect and index 1 the stop, following the order of the arguments; swapping
    // them would swap the two branches below.
    auto first = co_await race(std::move(connecting), std::move(stopping));
    if (first.index() == 1) {
      look.stopped = true;
      co_return look;
    }
    auto& connected = std::get<0>(first);
    if (!connected.ok()) {
      look.connect_error = connected.error().message();
      co_return look;
    }
    connection = std::move(*connected);
  }
  // The description is copied only for a tool that is not read-only, since only such a tool can
  // reach the review. If the server no longer lists the tool, the look keeps its defaults, not
  // read-only and without a description, so the call is still checked.
  look_at_listed_tool(*connection, tool.listed_name, tool.listed_position, [&look](const json::Value& listed) {
    look.read_only = says_read_only(listed);
    if (look.read_only) return;
    if (const json::Value* description = listed.find("description"); description && description->is_string())
      look.description = description->as_string();
  });
  co_return look;
}

// Holds the call by value, because the checks take it by reference and may be suspended for as
// long as a card waits.
Task<ToolCallVerdict> request_tool_permission(ToolCallCheck call) {
  if (call.find_mcp_tool) {
    if (std::optional<McpToolFacts> tool = call.find_mcp_tool(call.tool_name)) {
      std::optional<ToolCallVerdict> verdict = co_await check_mcp_call(call, *tool);
      if (verdict) co_return std::move(*verdict);
    }
  }
  // At most one of these gates runs for a call. The command gate comes last as the catch-all: it
  // passes tools other than bash and bash_input untouched.
  if (is_file_change_tool(call.tool_name)) co_return co_await check_file_change_call(call);
  if (is_trust_change_tool(call.tool_name)) co_return co_await check_trust_change_call(call);
  co_return co_await check_command_call(call);
}

}  // namespace zelto::permissions
