/*
 * Serves the bots' calls that search the marketplace, install a plugin and ask for a sign-in, and
 * words what the bot reads back. An install passes its checks in a fixed order: the argument,
 * somebody to answer, the right Device, the marketplace, not installed yet, then the user's
 * permission; the install itself comes after all of them. A sign-in looks among the installed
 * plugins instead of the marketplace and ends once the card is posted, without waiting for the
 * user. The three tools share no state of their own: what they know comes from the turn, the
 * marketplace index and the plugins service.
 */
#include "runner/src/bots/runner_tools/plugin_tools.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/lower_case.hpp"
#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/runner_tools/runner_tool_records.hpp"
#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/marketplace/marketplace_search.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/roster/devices.hpp"

namespace zelto::runner_tools {
namespace {

constexpr std::string_view plugin_required_text = "plugin is required";
constexpr std::string_view ready_note = "It is ready; call its tools from a codemode script when you need them.";
constexpr std::string_view sign_in_note = "It still needs a sign-in: call connect_plugin to put the card in the chat.";

// Gives an empty string when the arguments are no object, the member is missing or it is not a
// string, so callers test for empty alone. The text is not trimmed here; callers do that.
std::string string_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* member = arguments.is_object() ? arguments.find(key) : nullptr;
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

// Counts only an HTTP server whose auth is set and is an OAuth sign-in. A server of another kind,
// one without auth or one with another sort of auth does not make the plugin one to sign in to.
bool any_server_signs_in(const plugins::Manifest& manifest) {
  return std::ranges::any_of(manifest.servers, [](const auto& named) {
    const auto* http = std::get_if<plugins::HttpServer>(&named.second);
    return http != nullptr && http->auth && std::holds_alternative<plugins::OauthSignIn>(*http->auth);
  });
}

// The text goes into the result itself; the plugin's id and the short summary go beside it as
// details.
agent::ToolOutput answer(std::string text, std::string summary, std::string_view plugin_id) {
  json::Object details{{"plugin_id", std::string(plugin_id)}, {"summary", std::move(summary)}};
  return agent::tool_result_with_details(agent::tool_result_from_string(std::move(text)), std::move(details));
}

// An unknown id for this Device gives false, so the tools refuse rather than act on a Runner that
// may be another one.
bool runs_on_this_device(const app::App& app, std::string_view runner_id) {
  const std::optional<std::string> here = identity::this_device_id(app);
  return here && *here == runner_id;
}

// The name of the bot's Runner in texts.
std::string runner_place(const app::App& app, std::string_view runner_id) {
  const std::optional<roster::Device> device = roster::find_device(app, runner_id);
  if (!device || device->name.empty()) return "this Runner";
  return device->name;
}

// Compares the id exactly, case included, so pass the manifest's own id and not what the bot
// typed.
std::optional<roster::PluginStatus> installed_status(app::App& app, std::string_view id) {
  for (roster::PluginStatus& status : plugin_host::plugins_service(app).plugin_statuses()) {
    if (status.id == id) return std::move(status);
  }
  return std::nullopt;
}

// What the bot is told of a plugin that was installed already.
std::string installed_note(const roster::PluginStatus& status) {
  // Posts no card, unlike after_install_note: a plugin that waits for a sign-in only gets the hint
  // to call connect_plugin. In states other than these two the status detail is passed on as it
  // is.
  if (status.state == roster::plugin_ready) return std::string(ready_note);
  if (status.state == roster::plugin_needs_auth) return std::string(sign_in_note);
  return status.detail;
}

// What the bot is told after the install, posting the sign-in card where
// the plugin needs one.
Task<std::string> after_install_note(const PluginToolTurn& turn, PluginToolCards& cards,
                                     const roster::PluginStatus& status, std::string name) {
  // Gives text in every case, never a failure, because the plugin is installed by now and the bot
  // must hear that even when a later step is still open. The references stay valid because the
  // caller awaits this while its own frame holds the turn and the status.
  if (status.state == roster::plugin_ready) co_return std::string(ready_note);
  if (status.state == roster::plugin_needs_setup) {
    std::string_view missing = status.detail;
    // Drops the 6 characters of "Needs " so that the sentence reads on: "Needs API_KEY" becomes
    // "The user still has to set API_KEY in this chat's inspector". A detail without that prefix
    // is used whole.
    if (missing.starts_with("Needs ")) missing.remove_prefix(6);
    co_return "The user still has to set " + std::string(missing) + " in this chat's inspector (Plugins); tell them.";
  }
  if (status.state != roster::plugin_needs_auth) co_return status.detail;
  std::shared_ptr<app::App> app = turn.app;
  std::string chat_id = turn.chat_id;
  std::string bot_id = turn.bot_id;
  std::string plugin_id = status.id;
  Result<chat::Message> card =
      co_await cards.post_connect_card(std::move(app), std::move(chat_id), std::move(bot_id), std::move(plugin_id));
  // A card that could not be posted does not undo the install; its reason goes in brackets and the
  // user is sent to the inspector.
  if (!card.ok()) {
    co_return "It needs a sign-in (" + card.error().message() + "); the user can do it from this chat's inspector.";
  }
  co_return "A sign-in card for " + name +
      " is in the chat: ask the user to tap Sign in on it. After that, call its tools from a codemode script.";
}

// The plugin of the index, after at most one forced refresh when it is
// missing.
Task<std::optional<plugins::Manifest>> look_up_marketplace_plugin(std::shared_ptr<app::App> app,
                                                                  std::string wanted) {
  const marketplace::SharedIndex index = co_await marketplace::fresh_marketplace_index(*app);
  // A hit in the first index costs no refresh. The manifest is returned as a copy, so the caller
  // can keep it across waits without holding the index.
  if (auto found = find_marketplace_plugin(wanted, index->plugins)) co_return found;
  // When nothing was refreshed the index would be the same, so a second look is skipped and the
  // plugin counts as missing.
  if (!co_await marketplace::refresh_marketplace_if_stale(app)) co_return std::nullopt;
  co_return find_marketplace_plugin(wanted, marketplace::current_marketplace_index(*app)->plugins);
}

}  // namespace

std::optional<plugins::Manifest> find_marketplace_plugin(std::string_view text,
                                                         std::span<const plugins::Manifest> plugins) {
  for (const plugins::Manifest& manifest : plugins) {
    // One pass tests both fields, so an earlier plugin's name beats a later plugin's id. With "a"
    // named "Mail" before "mail" named "Post", the text "MAIL" gives "a".
    if (text::equal_ignoring_ascii_case(manifest.id, text) || text::equal_ignoring_ascii_case(manifest.name, text)) {
      return manifest;
    }
  }
  return std::nullopt;
}

Task<agent::ToolOutput> run_search_plugins_tool(json::Value arguments, std::shared_ptr<app::App> app) {
  const std::string query = string_argument(arguments, "query");
  marketplace::SharedIndex index = co_await marketplace::fresh_marketplace_index(*app);
  // Only a query with some text and no hits is a reason to refresh. For a blank query an empty
  // result says nothing about a plugin being missing.
  if (!text::trim_unicode(query).empty() && marketplace::search_marketplace_plugins(index->plugins, query).empty()) {
    if (co_await marketplace::refresh_marketplace_if_stale(app)) index = marketplace::current_marketplace_index(*app);
  }
  const std::vector<roster::PluginStatus> installed = plugin_host::plugins_service(*app).plugin_statuses();
  json::Array records;
  // Searches again in whichever index is now held, the refreshed one or the first. That index must
  // stay held through the loop, because the hits are pointers to manifests and not copies.
  for (const plugins::Manifest* manifest : marketplace::search_marketplace_plugins(index->plugins, query)) {
    records.push_back(marketplace_plugin_record(
        installed, {manifest->id, manifest->name, manifest->description, any_server_signs_in(*manifest)}));
  }
  // Taken before the records are moved into the JSON below, after which the array can no longer be
  // counted.
  const std::size_t count = records.size();
  std::string text = json::write_pretty(json::Value(json::Object{{"plugins", std::move(records)}}));
  text += search_hint_text;
  co_return agent::tool_result_with_details(agent::tool_result_from_string(std::move(text)),
                                            json::Object{{"summary", "Found " + std::to_string(count) + " plugins"}});
}

Task<agent::ToolOutput> run_install_plugin_tool(json::Value arguments, PluginToolTurn turn, PluginToolCards& cards,
                                                CancellationToken cancel) {
  const std::string wanted(text::trim_unicode(string_argument(arguments, "plugin")));
  if (wanted.empty()) co_return fail(std::string(plugin_required_text));
  // Checked before any lookup or card: without this a run with no user would post a card and wait
  // until it expires.
  if (turn.nobody_to_answer) co_return fail("Nobody is here to allow an install. Ask in a chat with the user.");
  if (!runs_on_this_device(*turn.app, turn.runner_id)) {
    co_return fail("Plugins are installed on your Runner, which is not this Device.");
  }
  const std::optional<plugins::Manifest> manifest = co_await look_up_marketplace_plugin(turn.app, wanted);
  if (!manifest) {
    co_return fail("No plugin " + text::quote_text(wanted) +
                   " in the marketplace. Use search_plugins to see what exists.");
  }
  // A reference into the manifest, which lives in this coroutine's frame and so outlasts every
  // wait below.
  const std::string& name = manifest->name;
  const std::string where = runner_place(*turn.app, turn.runner_id);
  // Ends here without a permission card, since there is nothing left to allow.
  if (const std::optional<roster::PluginStatus> status = installed_status(*turn.app, manifest->id)) {
    co_return answer(name + " is already installed on " + where + ". " + installed_note(*status),
                     name + " was already installed", manifest->id);
  }

  // The members are filled by position, so this order must match ToolPermissionRequest: chat, bot,
  // plugin id, plugin name, tool, arguments, summary.
  ToolPermissionRequest request{turn.chat_id, turn.bot_id, manifest->id, name, "install",
                                json::Object{{"plugin", manifest->id}}, "Install " + name + " on " + where};
  // The token covers this wait only; neither the install nor the sign-in card after it is given
  // one.
  const PermissionAnswer decision = co_await cards.describe_tool_permission(turn.app, std::move(request), cancel);
  // A denial and an expiry are failures, but a dismissal is an ordinary result, as the user has
  // moved on and the bot should follow the new message. For an install, allowed and always mean
  // the same.
  switch (decision) {
    case PermissionAnswer::denied:
      co_return fail("The user did not want " + name + " installed. Do not ask again this turn.");
    case PermissionAnswer::expired:
      co_return fail("Nobody answered in time. Say what you needed and stop.");
    case PermissionAnswer::dismissed:
      co_return agent::tool_result_from_string("The user sent a new message instead of answering, so " + name +
                                               " was not installed. Follow that message.");
    case PermissionAnswer::allowed:
    case PermissionAnswer::always:
      break;
  }
  // Capturing by reference works because turn and manifest belong to this coroutine, which stays
  // suspended here until the result is back.
  Result<roster::PluginStatus> installed = co_await run_blocking([&] {
    return installed::install_plugin_from_manifest(*turn.app, *manifest, installed::marketplace_install_source);
  });
  if (!installed.ok()) co_return fail(installed.error().message());
  Task<std::string> noting = after_install_note(turn, cards, *installed, name);
  const std::string note = co_await std::move(noting);
  co_return answer(name + " is installed on " + where + ". " + note, "Installed " + name, manifest->id);
}

Task<agent::ToolOutput> run_connect_plugin_tool(json::Value arguments, PluginToolTurn turn, PluginToolCards& cards) {
  // Lower-cased before the search, so the text quoted in the failure below is the lower-cased one:
  // "GitHub" is reported as "github".
  const std::string wanted = text::lower_full(text::trim_unicode(string_argument(arguments, "plugin")));
  if (wanted.empty()) co_return fail(std::string(plugin_required_text));
  if (!runs_on_this_device(*turn.app, turn.runner_id)) {
    co_return fail("Plugins sign in on your Runner, which is not this Device.");
  }
  const std::optional<roster::PluginStatus> plugin =
      find_installed_plugin(plugin_host::plugins_service(*turn.app).plugin_statuses(), wanted);
  if (!plugin) {
    co_return fail("No plugin " + text::quote_text(wanted) +
                   " is installed here. Use search_plugins and install_plugin first.");
  }
  // Copies are made to be moved into the call, which leaves plugin usable for the answer below.
  std::shared_ptr<app::App> app = turn.app;
  std::string chat_id = turn.chat_id;
  std::string bot_id = turn.bot_id;
  std::string plugin_id = plugin->id;
  Result<chat::Message> card =
      co_await cards.post_connect_card(std::move(app), std::move(chat_id), std::move(bot_id), std::move(plugin_id));
  if (!card.ok()) co_return fail(card.error().message());
  // Takes the name shown on the card when the message has a permission body, so that the bot and
  // the user speak of the same thing; otherwise the installed plugin's name.
  const auto* body = std::get_if<chat::PermissionBody>(&card->body);
  const std::string name = body != nullptr ? body->plugin_name : plugin->name;
  co_return answer("A sign-in card for " + name +
                    " is in the chat. Ask the user to tap Sign in on it, then to tell you when it is done.",
                "Asked to sign in to " + name, plugin->id);
}

}  // namespace zelto::runner_tools
