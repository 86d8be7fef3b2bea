// A plugin's status as users and other Devices see it: a status override
// first, then the required variables without a value, then the servers
// that need a sign-in, else ready. Plugin lock held by the caller.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::installed {

// Stdio servers, http servers without auth and bearer ones never need a
// sign-in; an oauth server needs none when its token variable has a value,
// an optional one only once it answered with a challenge for its current
// origin; otherwise it needs one unless a sign-in is saved for its current
// origin.
bool server_needs_sign_in(const PluginState& state, std::string_view plugin_id, std::string_view server_name,
                          const plugins::ServerSpec& server, const std::map<std::string, std::string>& values);

// `source` is set for mcp.json entries only.
roster::PluginStatus plugin_status(const PluginState& state, const plugins::Installed& entry);

// The status of the first entry with this exact id.
std::optional<roster::PluginStatus> installed_plugin_status(const PluginState& state, std::string_view plugin_id);

}  // namespace zelto::installed
