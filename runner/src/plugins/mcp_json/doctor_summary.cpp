/*
 * Condenses a loaded mcp.json into the file's error and one name with its problem per server,
 * either from the live plugin state or from a fresh read of the file.
 */
#include "runner/src/plugins/mcp_json/doctor_summary.hpp"

#include "runner/src/plugins/mcp_json/server_list.hpp"
#include "runner/src/state/data_folder/paths.hpp"

namespace zelto::mcp_json {

plugin_host::McpJsonState mcp_json_state_of(const installed::PluginState& state) {
  plugin_host::McpJsonState summary;
  summary.read_error = state.mcp_json.error;
  summary.entries.reserve(state.mcp_json.entries.size());
  for (const McpServerEntry& entry : state.mcp_json.entries) {
    summary.entries.push_back({entry.name, server_entry_problem(entry)});
  }
  return summary;
}

plugin_host::McpJsonState read_mcp_json_state(const std::filesystem::path& home) {
  installed::PluginState state;
  // The state starts empty, so the only id clashes that can show up are those between entries of
  // the file itself.
  load_mcp_json_servers(state, read_mcp_json(data_folder::mcp_json_path(home)));
  return mcp_json_state_of(state);
}

}  // namespace zelto::mcp_json
