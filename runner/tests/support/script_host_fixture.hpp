// A live App (real plugin state and MCP registry) with plugins installed
// by the test, their saved catalogs, and script hosts over them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/src/tool/tool.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"
#include "runner/src/state/records/plugins/installed_plugin.hpp"
#include "runner/src/state/records/plugins/saved_catalog.hpp"
#include "runner/tests/support/live_mcp_app.hpp"

namespace zelto::testing {

class ScriptHostFixture {
 public:
  AppFixture& f() { return live.f; }

  // A plugin "Plugin {id}" without servers, added to the installed list;
  // the reference lives as long as the fixture, and later changes to it
  // are installed again by host().
  plugins::Installed& install(const std::string& id);
  // A stdio server of the scripted MCP server with `modes`, noting its
  // starts.
  plugins::StdioServer scripted_server(const std::string& modes);
  // A server that exits at once.
  static plugins::StdioServer failing_server();
  // Writes `plugins/{id}/catalog.json`.
  void write_catalog(const std::string& id, const plugins::SavedCatalog& catalog);

  // An MCP tool record {"name", "description", "inputSchema": {"type": "object"}}.
  static json::Value tool(const std::string& name, const std::string& description = "Does things");

  // A host made without saved catalogs, over the installed plugins as
  // install() left them.
  std::shared_ptr<mcp_tools::ScriptToolHost> host(std::vector<std::shared_ptr<const agent::Tool>> built_in = {});
  // The host the turn makes, from the installed list and saved catalogs.
  std::shared_ptr<mcp_tools::ScriptToolHost> described(std::vector<std::shared_ptr<const agent::Tool>> built_in = {});

  static std::vector<std::string> script_names(const mcp_tools::ScriptToolHost& host);

  LiveMcpApp live;

 private:
  void sync_installed();
  std::vector<std::unique_ptr<plugins::Installed>> installed_;
};

}  // namespace zelto::testing
