// Connecting a plugin for a script, with the scripted MCP server: plugins
// that cannot connect yet, a failing second server, marking after a full
// success, a cancelled connect and two connects of one plugin at once.
#include "runner/src/plugins/mcp_tools/script_server_connect.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/script_host_fixture.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::ScriptHostFixture;

// Runs the connect to its end on the fixture's runtime and returns its list of failure texts. An
// empty list means success or a cancelled connect, so the tests also check the mark. The default
// token is one that nobody cancels.
std::vector<std::string> connect(ScriptHostFixture& f, const std::shared_ptr<ScriptToolHost>& host,
                                 const plugins::Installed& plugin, CancellationToken cancel = {}) {
  return f.live.runtime().block_on(connect_server_for_script(host, plugin, std::move(cancel)));
}

// Reads from a copy of the catalogue. A plugin is marked once its id is in connected_plugins,
// which is what lets later calls skip it.
bool marked(const ScriptToolHost& host, const std::string& id) {
  return host.catalogue().copy().connected_plugins.contains(id);
}

TEST(ScriptServerConnect, APluginThatNeedsASignInOrSetupGivesItsDetailAndStartsNothing) {
  ScriptHostFixture f;
  // Both plugins are used through references after the second install, so the fixture has to keep
  // earlier plugins where they are.
  plugins::Installed& signs_in = f.install("signs-in");
  plugins::AuthSpec oauth = testing::oauth_sign_in();
  signs_in.manifest.servers = {{"main", testing::http_server("https://signs-in.example/mcp", oauth)}};
  plugins::Installed& unset = f.install("unset");
  unset.manifest.servers = {{"main", f.scripted_server("")}};
  unset.manifest.variables = {{"API_KEY", "The key", false, true}};
  auto host = f.host();

  for (const plugins::Installed* plugin : {&signs_in, &unset}) {
    // The expected text is taken from the status rules themselves, read under the plugin lock, so
    // the test ties the connect to those rules and not to a wording.
    const auto status = installed::with_plugin_lock(f.live.app(), [&](const installed::PluginState& state) {
      return installed::installed_plugin_status(state, plugin->manifest.id);
    });
    ASSERT_TRUE(status.has_value());
    // Without this check an empty detail would let the comparison below pass on a failure text
    // that tells the user nothing.
    EXPECT_NE(status->detail, "");
    EXPECT_EQ(connect(f, host, *plugin), std::vector<std::string>{status->detail}) << plugin->manifest.id;
    EXPECT_FALSE(marked(*host, plugin->manifest.id));
  }
  // Neither a server start nor a script name may be left behind: the status has to be checked
  // before any server is touched.
  EXPECT_TRUE(f.live.starts().empty());
  EXPECT_TRUE(ScriptHostFixture::script_names(*host).empty());
}

TEST(ScriptServerConnect, AFailingServerLeavesThePluginUnmarkedAndOnlyItIsTriedAgain) {
  ScriptHostFixture f;
  plugins::Installed& plugin = f.install("duo");
  // One server that works and one that fails show that servers succeed one by one, while the mark
  // belongs to the plugin as a whole.
  plugin.manifest.servers = {{"a", f.scripted_server("instructions")}, {"b", ScriptHostFixture::failing_server()}};
  auto host = f.host();

  // The capture must exist before the connect, or the warning would be written before anything
  // listens.
  testing::LogCapture logs("warn");
  const std::vector<std::string> failures = connect(f, host, plugin);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0], "");
  // The tools and instructions of "a" are usable although "b" failed. Instructions are stored
  // under the pair of plugin id and server name.
  EXPECT_EQ(ScriptHostFixture::script_names(*host), std::vector<std::string>{"duo__echo"});
  EXPECT_EQ(host->catalogue().copy().instructions.at({"duo", "a"}), "Use the echo tool.");
  EXPECT_FALSE(marked(*host, "duo"));
  bool warned = false;
  // All four pieces must stand on one line, so that a log reader can tie the error to its plugin
  // and server.
  for (const std::string& line : logs.lines()) {
    if (line.find(std::string(script_connect_failed_text)) != std::string::npos &&
        line.find("plugin=duo") != std::string::npos && line.find("server=b") != std::string::npos &&
        line.find("error=") != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);

  // The second connect again reports only "b". The list of starts still holds the one entry for
  // "a", so its live connection was used again instead of a second process.
  EXPECT_EQ(connect(f, host, plugin).size(), 1u);
  EXPECT_EQ(f.live.starts(), std::vector<std::string>{"instructions"}) << "a came from the registry";
}

TEST(ScriptServerConnect, AFullSuccessMarksThePluginAndLaterCallsConnectNothing) {
  ScriptHostFixture f;
  plugins::Installed& plugin = f.install("one");
  plugin.manifest.servers = {{"main", f.scripted_server("")}};
  auto host = f.host();
  EXPECT_TRUE(connect(f, host, plugin).empty());
  EXPECT_TRUE(marked(*host, "one"));
  EXPECT_NE(find_mcp_tool_entry(*host, "one__echo"), nullptr);

  // Even with its connection dropped, a marked plugin is not connected.
  plugin_host::mcp_host(f.live.app()).invalidate_plugin_connections("one");
  // The mark has to be looked at before the connections. With its connection dropped, "one" would
  // need a second start if the connect got that far, and the count below would be 2.
  EXPECT_TRUE(connect(f, host, plugin).empty());
  EXPECT_EQ(f.live.starts().size(), 1u);
}

TEST(ScriptServerConnect, ACancelledConnectGivesNothingAndLeavesThePluginUnmarked) {
  ScriptHostFixture f;
  plugins::Installed& plugin = f.install("held");
  plugins::StdioServer held = f.scripted_server("");
  // The test never uses this path again, so nothing releases server "a" and its connect is still
  // pending when the cancel comes.
  held.env["MCP_HOLD"] = (f.f().home() / "gate.fifo").string();
  plugin.manifest.servers = {{"a", held}, {"b", f.scripted_server("")}};
  auto host = f.host();

  CancellationToken cancel;
  // The connect is spawned and not run with block_on, because this thread has to cancel it while
  // it is under way.
  auto running = spawn(f.live.runtime().executor(), connect_server_for_script(host, plugin, cancel));
  // The cancel has to wait until "a" has started. An earlier one could end the connect before any
  // start, and the count of 1 below would fail.
  ASSERT_TRUE(testing::LiveMcpApp::eventually([&] { return f.live.starts().size() == 1; }));
  cancel.cancel();
  // A cancelled connect returns the same empty list as a successful one, so a caller cannot tell
  // them apart by the list. The missing mark is what lets a later call try again.
  EXPECT_TRUE(f.live.runtime().block_on(running.join()).empty());
  EXPECT_FALSE(marked(*host, "held"));
  EXPECT_EQ(f.live.starts().size(), 1u) << "b was not tried";
}

TEST(ScriptServerConnect, TwoCallsConnectingOnePluginStartOneServer) {
  ScriptHostFixture f;
  plugins::Installed& plugin = f.install("shared");
  plugin.manifest.servers = {{"main", f.scripted_server("")}};
  auto host = f.host();
  auto executor = f.live.runtime().executor();
  // Both connects are spawned before either is joined, so they can overlap. The checks hold in
  // whichever order they run: both report success and one server has started.
  auto one = spawn(executor, connect_server_for_script(host, plugin, CancellationToken{}));
  auto two = spawn(executor, connect_server_for_script(host, plugin, CancellationToken{}));
  EXPECT_TRUE(f.live.runtime().block_on(one.join()).empty());
  EXPECT_TRUE(f.live.runtime().block_on(two.join()).empty());
  EXPECT_EQ(f.live.starts().size(), 1u);
  // A plain name without a "_2" beside it shows that the second connect did not register the tool
  // as a new one.
  EXPECT_EQ(ScriptHostFixture::script_names(*host), std::vector<std::string>{"shared__echo"});
}

}  // namespace
}  // namespace zelto::mcp_tools
