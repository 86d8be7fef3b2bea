// The plugin tools' cards in a chat: the permission card before an install
// (no "always" rule is offered for it) and the plugin's sign-in card.
#pragma once

#include <memory>

#include "runner/src/bots/runner_tools/plugin_tool_cards.hpp"

namespace zelto::permissions {

std::shared_ptr<runner_tools::PluginToolCards> chat_plugin_cards();

}  // namespace zelto::permissions
