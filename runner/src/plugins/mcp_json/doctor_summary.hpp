// mcp.json as the doctor and the plugins service report it: each server's
// name with its problem, and the file's own error.
#pragma once

#include <filesystem>

#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/app/plugins_service.hpp"

namespace zelto::plugins::mcp_json {

// Plugin lock held by the caller.
app::McpJsonState mcp_json_state_of(const PluginState& state);
// mcp.json read on its own, beside no installed plugins.
app::McpJsonState read_mcp_json_state(const std::filesystem::path& home);

}  // namespace zelto::plugins::mcp_json
