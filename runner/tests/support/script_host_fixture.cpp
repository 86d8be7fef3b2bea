/*
 * Prepares the plugins, servers and catalogs that script tool host tests run on. The fixture keeps
 * its own list of plugins, and sync_installed copies it into the app's plugin state under the
 * plugin lock. A change made through the reference that install returns therefore reaches the app
 * at the next sync, which both host makers do first. The host method then passes an empty
 * namespace list, while described leaves the namespaces to describe_plugin_namespaces.
 */
#include "runner/tests/support/script_host_fixture.hpp"

#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp/saved_catalogs.hpp"
#include "runner/src/plugins/mcp_tools/plugin_namespaces.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::testing {

plugins::Installed& ScriptHostFixture::install(const std::string& id) {
  // Each plugin has its own allocation, so the returned reference stays valid when the vector
  // grows on later installs.
  installed_.push_back(std::make_unique<plugins::Installed>(installed_plugin(id, {})));
  sync_installed();
  return *installed_.back();
}

plugins::StdioServer ScriptHostFixture::scripted_server(const std::string& modes) {
  plugins::StdioServer server;
  server.command = python3_program();
  server.args = {scripted_mcp_server_script(), modes};
  server.env = {{"MCP_STARTS", (f().home() / "starts.txt").string()}};
  return server;
}

plugins::StdioServer ScriptHostFixture::failing_server() {
  plugins::StdioServer server;
  server.command = "/bin/false";
  return server;
}

void ScriptHostFixture::write_catalog(const std::string& id, const plugins::SavedCatalog& catalog) {
  auto path = mcp::build_plugin_catalog_path(f().home(), id);
  std::filesystem::create_directories(path->parent_path());
  (void)mcp::write_saved_catalog(*path, catalog);
}

json::Value ScriptHostFixture::tool(const std::string& name, const std::string& description) {
  return json::Object{{"name", name}, {"description", description}, {"inputSchema", json::Object{{"type", "object"}}}};
}

std::shared_ptr<mcp_tools::ScriptToolHost> ScriptHostFixture::host(std::vector<std::shared_ptr<const agent::Tool>> built_in) {
  sync_installed();
  return std::make_shared<mcp_tools::ScriptToolHost>(live.shared_app(), std::move(built_in),
                                               std::vector<mcp_tools::NamespaceEntry>{});
}

std::shared_ptr<mcp_tools::ScriptToolHost> ScriptHostFixture::described(
    std::vector<std::shared_ptr<const agent::Tool>> built_in) {
  sync_installed();
  return mcp_tools::describe_plugin_namespaces(live.shared_app(), std::move(built_in));
}

std::vector<std::string> ScriptHostFixture::script_names(const mcp_tools::ScriptToolHost& host) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : host.catalogue().copy().entries) names.push_back(name);
  return names;
}

void ScriptHostFixture::sync_installed() {
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    // Clearing first keeps the app's list equal to installed_. Without it, installing "a" and then
    // "b" would leave a, a, b, since each sync copies the whole list.
    state.installed.clear();
    for (const auto& plugin : installed_) state.installed.push_back(*plugin);
  });
}

}  // namespace zelto::testing
