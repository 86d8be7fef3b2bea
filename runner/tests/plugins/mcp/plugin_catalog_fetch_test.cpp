// The tool list of a plugin fetched in the background by the real host once
// serve's runtime is bound: after an install of a ready plugin, after the
// variables a plugin waited for were saved, never for a plugin that is not
// ready or already has a saved list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/mcp/mcp_registry.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/support/live_mcp_app.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::mcp {
namespace {

using testing::LiveMcpApp;

struct PluginCatalogFetch : ::testing::Test {
  LiveMcpApp live;

  std::filesystem::path catalog_of(const std::string& id) { return live.f.home() / "plugins" / id / "catalog.json"; }

  // A plugin whose one stdio server is the scripted server, started with
  // `modes` (so its start shows in live.starts()); `variable`, when given,
  // is required and reaches the server's environment.
  plugins::Manifest manifest(const std::string& id, const std::string& modes, const std::string& variable = "") {
    plugins::StdioServer server;
    server.command = testing::python3_program();
    server.args = {testing::scripted_mcp_server_script(), modes};
    server.env = {{"MCP_STARTS", (live.f.home() / "starts.txt").string()}};
    plugins::Manifest manifest;
    manifest.id = id;
    manifest.name = "Plugin " + id;
    manifest.servers["main"] = server;
    if (!variable.empty()) {
      manifest.variables.push_back(plugins::VariableSpec{variable, "A key", false, true});
      std::get<plugins::StdioServer>(manifest.servers["main"]).env["KEY"] = "${" + variable + "}";
    }
    return manifest;
  }

  // The fetch of `id`'s list ends after the list is saved, by clearing the
  // plugin's "connecting" status through the App (and its clock): a test
  // waits for that before the App's fixture goes.
  bool fetch_settled(const std::string& id) {
    return LiveMcpApp::eventually([&] { return !live.status_override(id); });
  }

  void install(const plugins::Manifest& manifest) {
    ASSERT_TRUE(installed::install_plugin_from_manifest(live.app(), manifest, "inline").ok()) << manifest.id;
  }
};

TEST_F(PluginCatalogFetch, NothingStartsBeforeServeBindsTheRuntime) {
  install(manifest("early", "early"));
  run_catalog_fetches_on(plugin_host::mcp_host(live.app()), live.shared_app(), live.runtime().executor());
  // A later install is fetched; the earlier one was left to its first use.
  install(manifest("later", "later"));
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return std::filesystem::exists(catalog_of("later")); }));
  EXPECT_EQ(live.starts(), std::vector<std::string>{"later"});
  EXPECT_FALSE(std::filesystem::exists(catalog_of("early")));
  EXPECT_TRUE(fetch_settled("later"));
}

TEST_F(PluginCatalogFetch, InstallsAndVariablesOfReadyPluginsWithoutAListFetchIt) {
  run_catalog_fetches_on(plugin_host::mcp_host(live.app()), live.shared_app(), live.runtime().executor());

  // Waiting for its key: not ready, so not started.
  install(manifest("keyed", "keyed", "API_KEY"));
  // Already has a saved list: left to its first use.
  std::filesystem::create_directories(catalog_of("listed").parent_path());
  std::ofstream(catalog_of("listed")) << R"({"servers":{"main":{"tools":[]}}})";
  install(manifest("listed", "listed"));
  install(manifest("ready", "ready"));
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return std::filesystem::exists(catalog_of("ready")); }));
  EXPECT_EQ(live.starts(), std::vector<std::string>{"ready"});
  EXPECT_FALSE(std::filesystem::exists(catalog_of("keyed")));

  // Its key saved, the plugin is ready and its list is fetched.
  ASSERT_TRUE(installed::set_plugin_variables(live.app(), "keyed", {{"API_KEY", "k-1"}}).ok());
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return std::filesystem::exists(catalog_of("keyed")); }));
  std::ifstream saved(catalog_of("keyed"));
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"echo\""), std::string::npos) << text;
  EXPECT_EQ(live.starts(), (std::vector<std::string>{"ready", "keyed"}));

  // Saved again with a list in place: nothing more starts.
  ASSERT_TRUE(installed::set_plugin_variables(live.app(), "keyed", {{"API_KEY", "k-2"}}).ok());
  install(manifest("last", "last"));
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return std::filesystem::exists(catalog_of("last")); }));
  EXPECT_EQ(live.starts(), (std::vector<std::string>{"ready", "keyed", "last"}));
  EXPECT_TRUE(fetch_settled("last"));
}

}  // namespace
}  // namespace zelto::mcp
