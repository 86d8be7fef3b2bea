// The one JSON object that describes an mcp.json server wherever it is
// shown: name and id, transport, on/off, normalized settings, what is wrong
// with it, its live status, its sign-in and its tool count. Plugin lock
// held by the caller.
#pragma once

#include <cstdint>
#include <optional>

#include "base/src/json/value.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"

namespace zelto::mcp_json {

json::Value server_status_report(const installed::PluginState& state, const McpServerEntry& entry,
                                 std::optional<std::uint64_t> tool_count);

}  // namespace zelto::mcp_json
