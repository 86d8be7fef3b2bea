// mcp.json as the doctor and the plugins service report it: each server's
// name with its problem, and the file's own error.
#pragma once

#include <filesystem>

#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"

namespace zelto::mcp_json {

// Plugin lock held by the caller.
plugin_host::McpJsonState mcp_json_state_of(const installed::PluginState& state);
// mcp.json read on its own, beside no installed plugins.
plugin_host::McpJsonState read_mcp_json_state(const std::filesystem::path& home);

}  // namespace zelto::mcp_json
