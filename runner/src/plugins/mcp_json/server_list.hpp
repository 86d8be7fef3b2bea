// The plugin state's list of mcp.json servers: rebuilt from a document each
// time the file is read or written. Plugin lock held by the caller.
#pragma once

#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"

namespace zelto::mcp_json {

// The first entry with an id wins it, an installed plugin always wins over
// an mcp.json server, and a document with an error keeps the last good
// servers (only its text and error are stored).
McpJsonChange load_mcp_json_servers(installed::PluginState& state, McpJsonDocument document);

// The entry's plugin record: the first record with its id, when that one
// comes from mcp.json and the entry has no problem.
const plugins::Installed* plugin_of_mcp_json_server(const installed::PluginState& state, const McpServerEntry& entry);

}  // namespace zelto::mcp_json
