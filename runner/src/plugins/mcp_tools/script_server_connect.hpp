// Connecting a plugin's servers when a script needs tools the host has not
// catalogued yet: every server in name order, one at a time, each one's
// tools registered as it connects. A plugin whose servers all connected is
// not connected again for the turn; one with a failing server is tried
// again by the next call that needs it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"
#include "runner/src/state/records/plugins/installed_plugin.hpp"

namespace zelto::mcp_tools {

inline constexpr std::string_view script_connect_failed_text = "connecting a plugin server for a script";

// The failures, one text per server that did not connect, in server order;
// the status's detail alone for a plugin that needs a sign-in or setting
// up (nothing is started then). A cancellation ends it with what it has,
// leaving the plugin unmarked.
Task<std::vector<std::string>> connect_server_for_script(std::shared_ptr<const ScriptToolHost> host,
                                                         plugins::Installed plugin, CancellationToken cancel);

}  // namespace zelto::mcp_tools
