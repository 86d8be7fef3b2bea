// Keeping the running system in step with mcp.json: what every rewrite or
// reload ends with, the reload itself, and the start of the servers' tool
// lists at `serve`. There is no file watcher: a change made by hand takes
// effect at the next reload or start.
#pragma once

#include "base/src/base/async/task.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"

namespace zelto::mcp_json {

// Changed and gone ids lose their connections and status overrides;
// changed ones lose their saved catalog and, once the runner started, get
// it fetched again; with the flag, the machine blob is published and
// roster.changed broadcast. Sign-ins, other secrets and folders stay. An
// empty change does nothing. Never call with the plugin lock held.
void apply_mcp_json_change(McpJsonPlace place, McpJsonChange change);

// Reads mcp.json again, rebuilds the server list (logging INFO "read
// mcp.json again" with the counts when anything changed) and applies the
// change. Waits for an edit under way.
Task<McpJsonChange> reload_mcp_json(McpJsonPlace place);

// `serve`, once: marks the runner started and starts the tool-catalog
// fetch of every mcp.json server, in list order.
void start_mcp_json_runner(McpJsonPlace place);

}  // namespace zelto::mcp_json
