// How plugin tools enter a script host's catalogue and are found again:
// their script names, what an entry keeps of a listed tool, and the
// lookups of the turn (the plugin of a called tool) and of the permission
// hook (the MCP tool behind a name).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/codemode/host.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"
#include "runner/src/state/records/plugins/installed_plugin.hpp"

namespace zelto::mcp_tools {

// "{plugin id}__{tool name}" with every character other than an ASCII
// letter or digit as one "_", cut to its first 64 characters.
std::string script_tool_name(std::string_view plugin_id, std::string_view tool_name);

// Puts the server's visible tools (and, with resources, its three resource
// tools after them) into the catalogue under one hold of the host's lock.
// A tool the plugin's hints hide gets no entry; a tool already catalogued
// for this plugin and server keeps its script name. Never fails.
void register_server_tools(const ScriptToolHost& host, const plugins::Installed& plugin, std::string_view server,
                           const std::optional<std::string>& instructions, const std::vector<json::Value>& tools,
                           bool resources);

// The entry of exactly that script name, else the first, in catalogue
// order, whose script name in identifier form is the name.
std::shared_ptr<const ScriptToolEntry> find_script_tool(const ScriptToolHost& host, std::string_view name);

// The plugin's display name for the entry of exactly that script name.
std::optional<std::string> plugin_name_of_script_tool(const ScriptToolHost& host, std::string_view script_name);

// The MCP tool catalogued under exactly that script name.
std::shared_ptr<const McpTool> find_mcp_tool_entry(const ScriptToolHost& host, std::string_view script_name);

// The entry as the sandbox takes it: namespace the plugin id, kind listed.
codemode::ToolEntry to_script_tool(const ScriptToolEntry& entry);

// Whether a script's name for a plugin names this one: its id, or its id
// in identifier form ("my_plugin" for "my-plugin").
bool names_plugin(std::string_view plugin_id, std::string_view name);

// The installed list, copied under the plugin lock.
std::vector<plugins::Installed> installed_plugins_copy(app::App& app);

// A copy of the first installed plugin that the name names.
std::optional<plugins::Installed> find_plugin_by_name(app::App& app, std::string_view name);

// Whether some entry's plugin is this one.
bool has_catalogued_tools(const ScriptToolHost& host, std::string_view plugin_id);

}  // namespace zelto::mcp_tools
