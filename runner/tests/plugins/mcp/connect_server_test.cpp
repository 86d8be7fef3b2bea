// Connecting a plugin's server through the App: the connection it gives,
// paged tool lists, failures that leave nothing running, the registry's
// storing rules and the reaction to a changed tool list.
#include "runner/src/plugins/mcp/connect_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/plugins/mcp/saved_catalogs.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/eventually.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::mcp {
namespace {

using testing::shared_runtime;

// Connects a scripted Python server at two levels. connect_mcp_server only makes a connection and
// reads the tool list, while open_server_connection also keeps the connection in the MCP host,
// reuses it and saves the catalog. Attempts run on a shared runtime, so a test that must act
// during one puts it on a thread of its own. The modes text given to the script picks its
// behaviour, and each target uses the plugin id "scripted", which ties connections, catalog and
// invalidation together.
ConnectTarget scripted(std::string modes) {
  plugins::StdioServer spec;
  spec.command = "python3";
  spec.args = {testing::scripted_mcp_server_script(), std::move(modes)};
  return ConnectTarget{"scripted", "Scripted", "main", spec, {}};
}

// Replaces the whole status list with this one plugin. A changed tool list is followed only for a
// plugin found there, so this must run before the change.
void install(testing::AppFixture& f, const std::string& id) {
  roster::PluginStatus status;
  status.id = id;
  f.plugins().set_statuses({status});
}

using testing::eventually;

TEST(ConnectServer, GivesAConnectionWithWhatTheServerOffers) {
  testing::AppFixture f;
  testing::LogCapture capture("zelto::plugins::mcp=info");
  struct Case {
    std::string modes;
    std::size_t tools;
    bool resources;
    std::optional<std::string> instructions;
  };
  // The repeat-cursor server hands out a cursor it has already given. Reading stops there with the
  // 2 tools found so far instead of going round in circles, and the connection is still good.
  for (const Case& c : std::vector<Case>{{"", 1, false, std::nullopt},
                                         {"instructions,resources", 1, true, "Use the echo tool."},
                                         {"repeat-cursor", 2, false, std::nullopt}}) {
    auto connected = shared_runtime().block_on(connect_mcp_server(f.shared_app(), scripted(c.modes)));
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    const ServerConnection& connection = **connected;
    EXPECT_EQ(connection_tools(connection).size(), c.tools) << c.modes;
    EXPECT_EQ(connection.has_resources, c.resources);
    EXPECT_EQ(connection.instructions, c.instructions);
    EXPECT_FALSE(connection_closed(connection));
  }
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u) << "one line per connection, none for a repeated cursor";
  EXPECT_NE(lines[1].find("connected an MCP server"), std::string::npos);
  EXPECT_NE(lines[1].find("plugin=scripted server=main tools=1 resources=true"), std::string::npos) << lines[1];
}

// Each page brings one tool and a new cursor, so only the page limit ends the reading: 100 pages
// give 100 tools, the last named t100. Passing the limit is a warning and not a failure.
TEST(ConnectServer, StopsAnEndlessToolListAtOneHundredPages) {
  testing::AppFixture f;
  testing::LogCapture capture("zelto::plugins::mcp=warn");
  auto connected = shared_runtime().block_on(connect_mcp_server(f.shared_app(), scripted("endless")));
  ASSERT_TRUE(connected.ok());
  const auto tools = connection_tools(**connected);
  ASSERT_EQ(tools.size(), 100u);
  EXPECT_EQ(*tools.back().find("name"), json::Value("t100"));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("an MCP server's tool list ran past 100 pages; keeping what it listed"), std::string::npos);
  EXPECT_NE(lines[0].find("tools=100"), std::string::npos);
}

TEST(ConnectServer, ReportsWhatItCannotDo) {
  testing::AppFixture f;
  struct Case {
    ConnectTarget target;
    std::string error;
  };
  // Refused before anything is sent: its token would cross the network in the clear.
  plugins::HttpServer plain;
  plain.url = "http://example.invalid/mcp";
  plain.auth.emplace(plugins::BearerSignIn{"KEY"});
  // The last field holds the variables, from which the bearer sign-in takes its token by the name
  // KEY.
  ConnectTarget http{"remote", "Remote", "main", plain, {{"KEY", "k"}}};
  const std::vector<Case> cases = {
      {scripted("fail-list"), "Scripted could not list its tools: MCP error -32000: listing broke"},
      {http, "Remote uses plain http, and Zelto sends sign-ins and tokens only over https."},
  };
  for (const Case& c : cases) {
    auto connected = shared_runtime().block_on(connect_mcp_server(f.shared_app(), c.target));
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().message(), c.error);
  }
}

TEST(ConnectServer, StoresOneConnectionPerServerAndRefusesOneMadeUnderOldSettings) {
  testing::AppFixture f;
  // The second call below gets an equal but newly built target, so reuse goes by plugin and server
  // name and not by the target object.
  auto first = shared_runtime().block_on(open_server_connection(f.shared_app(), scripted("")));
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto again = shared_runtime().block_on(open_server_connection(f.shared_app(), scripted("")));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first->get(), again->get()) << "the live connection is reused";
  // The catalog is one file for the plugin, with the tools filed under each server's name, here
  // main.
  auto saved = read_saved_catalog_file(*build_plugin_catalog_path(f.home(), "scripted"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->servers.at("main").tools.size(), 1u);

  // The server starts only once the test has changed the plugin's settings.
  const std::filesystem::path started = f.home() / "started", go = f.home() / "go";
  ConnectTarget gated = scripted("");
  // A second server of the same plugin: it has no live connection to reuse, yet the plugin's
  // invalidation reaches it.
  gated.server = "other";
  // Bash creates the "started" file, then waits for "go" before it becomes the server. Because of
  // exec, Python takes over the same process with its input and output, so the client talks to it
  // directly.
  std::get<plugins::StdioServer>(gated.spec) = plugins::StdioServer{
      "/bin/bash",
      {"-c", "touch " + started.string() + "; while [ ! -e " + go.string() + " ]; do sleep 0.02; done; exec python3 " +
                 testing::scripted_mcp_server_script()},
      {}, {}, {}};
  // block_on holds its thread until the attempt ends, so it runs on another one while the test
  // changes the settings. The gate must be opened before get, or both would wait for ever.
  auto connecting = std::async(std::launch::async, [&] {
    return shared_runtime().block_on(open_server_connection(f.shared_app(), gated));
  });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
  plugin_host::mcp_host(f.app()).invalidate_plugin_connections("scripted");
  // Opening the stream creates the file the shell loop looks for, and the temporary closes it at
  // the end of the statement.
  std::ofstream(go.string()).put('x');
  auto raced = connecting.get();
  ASSERT_FALSE(raced.ok());
  EXPECT_EQ(raced.error().message(), "Scripted's settings changed while it connected. Try again.");
  EXPECT_EQ(plugin_host::mcp_host(f.app()).get_live_connection("scripted/other"), nullptr);
  // Invalidating goes by plugin, so the connection stored earlier for main is gone as well.
  EXPECT_EQ(plugin_host::mcp_host(f.app()).get_live_connection("scripted/main"), nullptr);
}

TEST(ConnectServer, FollowsAServersChangedToolList) {
  testing::AppFixture f;
  install(f, "scripted");
  auto connection = shared_runtime().block_on(open_server_connection(f.shared_app(), scripted("")));
  ASSERT_TRUE(connection.ok());
  const std::filesystem::path catalog = *build_plugin_catalog_path(f.home(), "scripted");
  // Calling this tool makes the script alter its own list, and the App hears of it from the server
  // rather than from the answer.
  auto changed = shared_runtime().block_on((*connection)->client->call_tool("change", json::Value()));
  ASSERT_TRUE(changed.ok());
  // The new list is read after the call has returned, so both the connection's tools and the saved
  // file are waited for, not checked at once.
  EXPECT_TRUE(eventually([&] { return connection_tools(**connection).size() == 2; }));
  EXPECT_TRUE(eventually([&] { return read_saved_catalog_file(catalog)->servers.at("main").tools.size() == 2; }));

  // A connection made under settings since changed, or of a plugin no
  // longer installed, is not followed.
  testing::LogCapture capture("zelto::plugins::mcp=info");
  plugin_host::mcp_host(f.app()).invalidate_plugin_connections("scripted");
  // The test still holds the connection, so its client goes on working after the host has let go
  // of it. The change it reports must now be ignored.
  ASSERT_TRUE(shared_runtime().block_on((*connection)->client->call_tool("change", json::Value())).ok());
  // An empty list means that no plugin is installed, which is the second reason not to follow a
  // change.
  f.plugins().set_statuses({});
  auto fresh = shared_runtime().block_on(connect_mcp_server(f.shared_app(), scripted("")));
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(shared_runtime().block_on((*fresh)->client->call_tool("change", json::Value())).ok());
  // One more round trip on the same connection gives the change notice time to be dealt with
  // before the checks that nothing happened.
  ASSERT_TRUE(shared_runtime().block_on((*fresh)->client->call_tool("echo", json::Value())).ok());
  EXPECT_EQ(connection_tools(**connection).size(), 2u);
  EXPECT_EQ(read_saved_catalog_file(catalog)->servers.at("main").tools.size(), 2u);
  for (const std::string& line : capture.lines())
    EXPECT_EQ(line.find("changed its tools"), std::string::npos) << line;
}

}  // namespace
}  // namespace zelto::mcp
