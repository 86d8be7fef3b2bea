// The two views of the user's mcp.json servers: the list with each
// server's status, and one server's details with the tools it offers. Built
// from the plugin state (the document last loaded or written), not from
// the file. Both hold the plugin lock while they read the saved catalogs,
// so no half-applied edit shows; they read files, so call them through
// run_blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/src/base/guarded.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/records/plugins/saved_catalog.hpp"

namespace zelto::mcp_json {

// A tool description line in a summary is cut to this many bytes.
inline constexpr std::size_t max_tool_summary_bytes = 300;

std::filesystem::path saved_catalog_path(const std::filesystem::path& home, std::string_view plugin_id);
// None when the file is not there; an empty catalog when it does not read.
std::optional<plugins::SavedCatalog> load_saved_catalog(const std::filesystem::path& home, std::string_view plugin_id);
std::uint64_t count_saved_tools(const plugins::SavedCatalog& catalog);

// {name, title, description, read_only, hidden} of one MCP Tool object.
json::Value tool_summary(const json::Value& tool, const plugins::ToolHints& hints);

// {error, path, servers}.
json::Value list_mcp_servers(const std::filesystem::path& home, const Guarded<installed::PluginState>& plugins);
// {path, server}; "No server named {name} in mcp.json.".
Result<json::Value> describe_mcp_server(const std::filesystem::path& home, const Guarded<installed::PluginState>& plugins,
                                        std::string_view name);

}  // namespace zelto::mcp_json
