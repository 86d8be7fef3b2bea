// The bots' plugin tools: search_plugins lists the marketplace's plugins
// and whether this Runner has them; install_plugin installs one on the
// bot's Runner once the user allows it on a card; connect_plugin puts a
// plugin's sign-in card in the chat.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/src/tool/tool.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/bots/runner_tools/plugin_tool_cards.hpp"
#include "runner/src/state/records/plugins/manifest.hpp"

namespace zelto::app {
class App;
}

namespace zelto::runner_tools {

inline constexpr std::string_view search_hint_text =
    "\n\ninstall_plugin installs one on your Runner, after the user agrees; an installed plugin is yours already.";

// The turn a plugin tool serves.
struct PluginToolTurn {
  std::shared_ptr<app::App> app;
  std::string chat_id;
  std::string bot_id;
  std::string runner_id;  // the bot's Runner
  // Nobody can answer a card in this turn (a routine's run, for one).
  bool nobody_to_answer = false;
};

// The first plugin in index order whose id, or else whose name, equals the
// text ignoring ASCII case; the id is compared before the same plugin's
// name.
std::optional<plugins::Manifest> find_marketplace_plugin(std::string_view text,
                                                         std::span<const plugins::Manifest> plugins);

Task<agent::ToolOutput> run_search_plugins_tool(json::Value arguments, std::shared_ptr<app::App> app);
Task<agent::ToolOutput> run_install_plugin_tool(json::Value arguments, PluginToolTurn turn, PluginToolCards& cards,
                                                CancellationToken cancel);
Task<agent::ToolOutput> run_connect_plugin_tool(json::Value arguments, PluginToolTurn turn, PluginToolCards& cards);

}  // namespace zelto::runner_tools
