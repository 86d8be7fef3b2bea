// The one connect-now road: the fast path, one attempt per server at a
// time, the status the plugin shows meanwhile and afterwards, attempts that
// are abandoned or overtaken by a settings change, the variables a server
// sees, warming every server of a plugin, and connecting an mcp.json server
// by its name.
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/scoped_env.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp/connect_configured_server.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/plugins/mcp/mcp_json_servers_start.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/support/live_mcp_app.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::mcp {
namespace {

using testing::LiveMcpApp;
using Connection = std::shared_ptr<ServerConnection>;

// Connects real child processes that run a scripted MCP server and checks what each attempt leaves
// behind: the status override, the saved catalog.json, the list of server starts and the live
// connection in the MCP host. A test writes mcp.json first and only then asks for the plugin's id,
// because the id belongs to an entry that must exist. A held server waits at a gate until
// release_gate, which gives a test time to act in the middle of an attempt. Invalidating a
// plugin's connections plays the part of a settings change. The last tests reach the same servers
// by their mcp.json name and through the start of the Runner's servers.
std::string servers_json(const std::vector<std::pair<std::string, std::string>>& servers) {
  std::string text = R"({"mcpServers":{)";
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (i != 0) text += ',';
    text += '"';
    text += servers[i].first;
    text += "\":";
    text += servers[i].second;
  }
  return text + "}}";
}

// There is one catalog file per plugin id. Its presence shows that an attempt got as far as saving
// a tool list, so the tests also use it as a sign of completion.
std::filesystem::path catalog_of(LiveMcpApp& live, const std::string& id) {
  return live.f.home() / "plugins" / id / "catalog.json";
}

// Blocks the test thread until the attempt ends, so it suits only tests that do nothing meanwhile.
// The server name is fixed, since a plugin made from an mcp.json entry has its one server under
// "mcp".
Result<Connection> connect(LiveMcpApp& live, const std::string& id) {
  return live.runtime().block_on(as_task(connect_plugin_server(live.shared_app(), id, "mcp")));
}

// Connects three times: the first starts the server, the second must hand back the same
// connection, and the third follows an invalidation and so has to connect anew.
TEST(ConnectPluginServer, ALiveConnectionComesBackWithoutALockOrAStatusChange) {
  LiveMcpApp live;
  live.write_mcp_json(servers_json({{"files", live.scripted_entry("one")}}));
  const std::string id = live.server_id("files");
  (void)live.f.take_event_names();

  auto first = connect(live, id);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(live.status_override(id), std::nullopt);
  // Events raised by writing mcp.json were taken out before the connect, so the two left here
  // belong to the attempt alone.
  const std::vector<std::string> events = live.f.take_event_names();
  EXPECT_EQ(events, (std::vector<std::string>{"roster.changed", "roster.changed"})) << "connecting, then its end";
  ASSERT_TRUE(std::filesystem::exists(catalog_of(live, id)));
  // Kept for the end of the test, where an unchanged time proves that the third connect did not
  // rewrite the file.
  const auto written = std::filesystem::last_write_time(catalog_of(live, id));

  // The test itself holds the lock that an attempt on this server would need. If the second
  // connect asked for it, block_on would never return.
  const AsyncMutex lock = plugin_host::mcp_host(live.app()).connect_lock(connection_key(id, "mcp"));
  auto held = lock.try_lock();
  ASSERT_TRUE(held.has_value());
  auto again = connect(live, id);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get()) << "the fast path takes no lock";
  EXPECT_TRUE(live.f.take_event_names().empty());
  EXPECT_EQ(live.starts(), std::vector<std::string>{"one"});

  // The lock has to be free before the next connect, which finds no live connection after the
  // invalidation and must take the slow road.
  held.reset();
  plugin_host::mcp_host(live.app()).invalidate_plugin_connections(id);
  auto fresh = connect(live, id);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(std::filesystem::last_write_time(catalog_of(live, id)), written) << "the same tools are not written again";
}

// Two attempts on the same server are started side by side. On success the second finds the
// connection the first one made, so one process starts. On failure the error is not shared: the
// second makes its own try, which gives two starts.
TEST(ConnectPluginServer, OneAttemptPerServerAtATimeAndEachWaiterTriesAfterAFailure) {
  struct Case {
    std::string modes;
    std::size_t starts;
    bool connected;
  };
  for (const Case& c : {Case{"ok", 1, true}, Case{"stderr-exit", 2, false}}) {
    SCOPED_TRACE(c.modes);
    LiveMcpApp live;
    live.write_mcp_json(servers_json({{"files", live.scripted_entry(c.modes)}}));
    const std::string id = live.server_id("files");
    // Both attempts are spawned before either is joined; joining the first at once would run them
    // one after the other and test nothing.
    auto executor = live.runtime().executor();
    auto one = spawn(executor, testing::optional_outcome(connect_plugin_server(live.shared_app(), id, "mcp")));
    auto two = spawn(executor, testing::optional_outcome(connect_plugin_server(live.shared_app(), id, "mcp")));
    auto first = *live.runtime().block_on(one.join());
    auto second = *live.runtime().block_on(two.join());
    EXPECT_EQ(first.ok(), c.connected);
    EXPECT_EQ(second.ok(), c.connected);
    if (c.connected) {
      // The same pointer, not merely two working connections: both callers share one.
      EXPECT_EQ(first->get(), second->get());
    }
    EXPECT_EQ(live.starts().size(), c.starts);
  }
}

// The lock belongs to a server, not to its plugin, so a server that hangs must not keep its
// sibling from connecting.
TEST(ConnectPluginServer, TwoServersOfOnePluginConnectInParallel) {
  LiveMcpApp live;
  plugins::StdioServer held;
  held.command = testing::python3_program();
  held.args = {testing::scripted_mcp_server_script(), "held"};
  // Only this server gets the variable that makes it wait at the gate. The copy made next has its
  // env cleared, so it answers at once.
  held.env = {{"MCP_HOLD", (live.f.home() / "gate.fifo").string()}};
  plugins::StdioServer plain = held;
  plain.env.clear();
  // The plugin is put straight into the installed list because it needs two servers under one id,
  // which an mcp.json entry does not give.
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    state.installed.push_back(testing::installed_plugin("duo", {{"held", held}, {"plain", plain}}));
  });
  auto executor = live.runtime().executor();
  auto waiting = spawn(executor, testing::optional_outcome(connect_plugin_server(live.shared_app(), "duo", "held")));
  auto other = live.runtime().block_on(as_task(connect_plugin_server(live.shared_app(), "duo", "plain")));
  EXPECT_TRUE(other.ok()) << "it did not wait for the held server";
  // Still waiting after the other has connected, which proves that the two attempts overlapped.
  EXPECT_FALSE(waiting.is_finished());
  // Has to come before the join, which would otherwise wait for a server that never gets past its
  // gate.
  live.release_gate();
  EXPECT_TRUE(live.runtime().block_on(waiting.join())->ok());
}

// Both lookups fail before an attempt begins, so neither "connecting" nor a new error may replace
// what the plugin showed before.
TEST(ConnectPluginServer, AnUnknownPluginOrServerLeavesTheStatusAsItWas) {
  LiveMcpApp live;
  live.write_mcp_json(servers_json({{"Files", live.scripted_entry("")}}));
  const std::string id = live.server_id("Files");
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    // An earlier error is planted so that clearing the status would be noticed as well as
    // overwriting it.
    state.status_overrides[id] = {"error", "earlier"};
  });
  (void)live.f.take_event_names();
  struct Case {
    std::string plugin, server, error;
  };
  // The first error repeats the id it was given, as there is no record to take a name from. The
  // second uses the plugin's display name, Files, rather than its id.
  for (const Case& c : {Case{"NoSuch", "mcp", "NoSuch is not installed on this Runner"},
                        Case{id, "other", "Files has no server other"}}) {
    auto outcome = live.runtime().block_on(as_task(connect_plugin_server(live.shared_app(), c.plugin, c.server)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), c.error);
  }
  EXPECT_EQ(live.status_override(id), (installed::StatusOverride{"error", "earlier"}));
  EXPECT_TRUE(live.f.take_event_names().empty());
}

// The status goes from nothing to "connecting" and back to nothing on success, but to a lasting
// "error" on failure.
TEST(ConnectPluginServer, ConnectingShowsWhileTheAttemptRunsAndAFailureStays) {
  LiveMcpApp live;
  live.write_mcp_json(servers_json({{"held", live.held_entry()}, {"broken", live.scripted_entry("stderr-exit")}}));
  const std::string held = live.server_id("held");
  auto attempt = spawn(live.runtime().executor(), testing::optional_outcome(connect_plugin_server(live.shared_app(), held, "mcp")));
  // The spawned attempt runs on its own, so the test waits for its first status; checking at once
  // could come too early. The closed gate keeps the status from passing by unseen.
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return live.status_override(held).has_value(); }));
  EXPECT_EQ(live.status_override(held), (installed::StatusOverride{"connecting", "Connecting…"}));
  live.release_gate();
  EXPECT_TRUE(live.runtime().block_on(attempt.join())->ok());
  EXPECT_EQ(live.status_override(held), std::nullopt);

  const std::string broken = live.server_id("broken");
  auto failed = connect(live, broken);
  ASSERT_FALSE(failed.ok());
  const auto status = live.status_override(broken);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, "error");
  // The plugin shows the very message the caller got, so the two places cannot tell different
  // stories.
  EXPECT_EQ(status->detail, failed.error().message());
  EXPECT_NE(status->detail.find("fatal line 5"), std::string::npos) << status->detail;
}

// Whatever the attempt's end, settings that changed meanwhile leave no
// connection, catalog or status of the old settings.
TEST(ConnectPluginServer, SettingsChangedWhileItConnectedRegisterNothing) {
  struct Case {
    std::string modes, error;
  };
  // The first server would have connected, so its caller is told about the changed settings. The
  // second fails by itself while listing tools and keeps that error, yet even this failure must
  // not be written as a status, since it speaks of the old settings.
  for (const Case& c : {Case{"", "held's settings changed while it connected. Try again."},
                        Case{"fail-list", "held could not list its tools: "}}) {
    SCOPED_TRACE(c.modes);
    LiveMcpApp live;
    live.write_mcp_json(servers_json({{"held", live.held_entry(c.modes)}}));
    const std::string id = live.server_id("held");
    auto attempt = spawn(live.runtime().executor(),
                         testing::optional_outcome(connect_plugin_server(live.shared_app(), id, "mcp")));
    // Once "connecting" shows, the attempt is under way, and the gate holds it there. An
    // invalidation before that point would not be a change in the middle of an attempt.
    ASSERT_TRUE(LiveMcpApp::eventually([&] { return live.status_override(id).has_value(); }));
    plugin_host::mcp_host(live.app()).invalidate_plugin_connections(id);  // what saving its settings does
    live.release_gate();
    auto outcome = *live.runtime().block_on(attempt.join());
    ASSERT_FALSE(outcome.ok());
    // Only the start is compared, because the listing error goes on with text of the server's own.
    EXPECT_EQ(outcome.error().message().substr(0, c.error.size()), c.error);
    EXPECT_EQ(plugin_host::mcp_host(live.app()).get_live_connection(connection_key(id, "mcp")), nullptr);
    EXPECT_FALSE(std::filesystem::exists(catalog_of(live, id)));
    // The "connecting" mark is gone and no "error" took its place, in the failing row too.
    EXPECT_EQ(live.status_override(id), std::nullopt);
  }
}

// Dropping the attempt's task must undo everything it had begun: its status, its lock and any
// connection. No code after the waiting point runs in that case, so the clean-up has to happen as
// the task is destroyed.
TEST(ConnectPluginServer, AnAbandonedAttemptLeavesNothingBehind) {
  LiveMcpApp live;
  live.write_mcp_json(servers_json({{"held", live.held_entry()}}));
  const std::string id = live.server_id("held");
  // Given up once the server runs, while the attempt waits for its handshake.
  auto server_started = [&]() -> Task<void> {
    while (live.starts().empty()) co_await sleep_for(std::chrono::milliseconds(10));
  };
  auto abandon = [&]() -> Task<bool> {
    Task<Result<Connection>> attempt = connect_plugin_server(live.shared_app(), id, "mcp");
    Task<void> started = server_started();
    // Both tasks are moved into the race, which gives the result of the one that ends first. Index
    // 0 would mean that the attempt won.
    auto outcome = co_await race(std::move(attempt), std::move(started));
    co_return outcome.index() == 0;
  };
  ASSERT_FALSE(live.runtime().block_on(abandon())) << "the handshake is held, so the attempt cannot end";
  EXPECT_EQ(live.starts().size(), 1u);
  EXPECT_EQ(live.status_override(id), std::nullopt);
  EXPECT_EQ(plugin_host::mcp_host(live.app()).get_live_connection(connection_key(id, "mcp")), nullptr);
  EXPECT_FALSE(std::filesystem::exists(catalog_of(live, id)));
  // A lock left behind would make every later connect to this server wait for ever, so the test
  // tries to take it.
  EXPECT_TRUE(plugin_host::mcp_host(live.app()).connect_lock(connection_key(id, "mcp")).try_lock().has_value());
}

// The time limit is an ordinary failure: the caller's error and the plugin's status carry the same
// sentence, with the server's name in it.
TEST(ConnectPluginServer, AServerThatNeverAnswersFailsAfterTwoMinutes) {
  LiveMcpApp live;
  live.write_mcp_json(servers_json({{"Mute", live.scripted_entry("mute")}}));
  const std::string id = live.server_id("Mute");
  testing::TestLoop loop;
  auto outcome = loop.run(as_task(connect_plugin_server(live.shared_app(), id, "mcp")));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "Mute did not start within 2 minutes");
  EXPECT_EQ(live.status_override(id), (installed::StatusOverride{"error", "Mute did not start within 2 minutes"}));
}

// Checks the rule twice: first on resolve_server_variables alone, then from end to end, by asking
// a running server what it was given.
TEST(ConnectPluginServer, AServerOfMcpJsonSeesItsVariablesOverTheRunnersEnvironment) {
  const testing::ScopedEnv both("ZELTO_TEST_BOTH", "from the environment");
  const testing::ScopedEnv only("ZELTO_TEST_ONLY_ENV", "environment only");
  plugins::Installed record = testing::installed_plugin("p", {});
  const installed::VariableValues variables{{"ZELTO_TEST_BOTH", "plugin's"}};
  struct Case {
    std::string source;
    std::optional<std::string> both, only;
  };
  // The record's source decides. For mcp.json the Runner's environment fills the names the plugin
  // does not set; for a marketplace plugin such a name stays unset. A name set in both places
  // takes the plugin's value either way.
  for (const Case& c : {Case{"mcp.json", "plugin's", "environment only"}, Case{"marketplace", "plugin's", std::nullopt}}) {
    record.source = c.source;
    const installed::VariableValues resolved = resolve_server_variables(record, variables);
    // Gives nothing for a missing name, so that a variable left out is told apart from one set to
    // an empty text.
    const auto value = [&](const char* name) -> std::optional<std::string> {
      const auto found = resolved.find(name);
      return found == resolved.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(value("ZELTO_TEST_BOTH"), c.both) << c.source;
    EXPECT_EQ(value("ZELTO_TEST_ONLY_ENV"), c.only) << c.source;
  }

  LiveMcpApp live;
  live.write_mcp_json(servers_json(
      {{"envy", live.scripted_entry("", {{"SEEN_BOTH", "${ZELTO_TEST_BOTH}"}, {"SEEN_ONLY", "${ZELTO_TEST_ONLY_ENV}"}})}}));
  const std::string id = live.server_id("envy");
  // Done after mcp.json is written, as the record must exist to be found, and before the connect,
  // as the variables are put into the server's env when it starts.
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    installed::find_installed_plugin(state.installed, id)->variables["ZELTO_TEST_BOTH"] = "plugin's";
  });
  auto connection = connect(live, id);
  ASSERT_TRUE(connection.ok()) << connection.error().message();
  // The scripted server's "env" tool answers with its environment as text, so these checks see
  // what really reached the process.
  auto echoed = live.runtime().block_on((*connection)->client->call_tool("env", json::Value(json::Object{})));
  ASSERT_TRUE(echoed.ok());
  const std::string seen = testing::first_text(*echoed);
  EXPECT_NE(seen.find(R"("SEEN_BOTH": "plugin's")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("SEEN_ONLY": "environment only")"), std::string::npos) << seen;
}

// The Runner's own environment may fill a command line; a value the user
// gave as a secret never does, since every user can read a command line.
TEST(ConnectPluginServer, AStoredSecretNeverReachesACommandLine) {
  // Set but empty, so the placeholder in the entry resolves to an empty mode and the first connect
  // succeeds.
  const testing::ScopedEnv modes("ZELTO_TEST_MODES", "");
  LiveMcpApp live;
  std::string entry = live.scripted_entry("${ZELTO_TEST_MODES}");
  live.write_mcp_json(servers_json({{"argued", entry}}));
  const std::string id = live.server_id("argued");
  auto plain = connect(live, id);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  ASSERT_EQ(live.starts().size(), 1u);
  // Without this the next connect would take the fast path and return the live connection, and the
  // secret would never be considered.
  plugin_host::mcp_host(live.app()).invalidate_plugin_connections(id);

  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    // The secret has the same name as the environment variable, so the unchanged entry now
    // resolves to the secret instead.
    installed::set_secret(state, id, "ZELTO_TEST_MODES", json::Value("hunter2-secret"));
  });
  auto refused = connect(live, id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "argued would put the secret ZELTO_TEST_MODES on its command line, where every user of this computer "
            "can read it. A secret reaches a server only through its env.");
  // Still the one start from before: the refusal comes before a process is launched, so the secret
  // was on no command line even briefly.
  EXPECT_EQ(live.starts().size(), 1u);
}

// Warming gives no result to its caller, so the outcome is read from the start list, the live
// connections and the log.
TEST(ConnectPluginServer, WarmingAPluginConnectsItsServersInNameOrderAndLogsFailures) {
  LiveMcpApp live;
  testing::LogCapture capture("zelto::plugins::mcp=info");
  plugins::StdioServer good;
  good.command = testing::python3_program();
  good.args = {testing::scripted_mcp_server_script(), "b"};
  // Both servers note their start in the same file, which makes the order of its entries the order
  // of connecting.
  good.env = {{"MCP_STARTS", (live.f.home() / "starts.txt").string()}};
  plugins::StdioServer bad = good;
  bad.args[1] = "stderr-exit";
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    // Listed as b, then a, while the expected starts are a's and then b's. That shows the order by
    // name, and also that a's failure does not stop b.
    state.installed.push_back(testing::installed_plugin("duo", {{"b", good}, {"a", bad}}));
    state.installed.push_back(testing::installed_plugin(
        "web", {{"main", testing::http_server("http://127.0.0.1:1/mcp", testing::oauth_sign_in())}}));
  });
  live.runtime().block_on(connect_all_plugin_servers(live.shared_app(), "duo"));
  live.runtime().block_on(connect_all_plugin_servers(live.shared_app(), "web"));
  EXPECT_EQ(live.starts(), (std::vector<std::string>{"stderr-exit", "b"}));
  EXPECT_NE(plugin_host::mcp_host(live.app()).get_live_connection("duo/b"), nullptr);
  std::vector<std::string> failures;
  for (const std::string& line : capture.lines()) {
    // Successful connections are logged under the same target at info level, so lines about other
    // matters are passed over.
    if (line.find("plugin server") == std::string::npos) continue;
    // Cuts the line before its error text, which depends on the machine and is not part of the
    // check.
    failures.push_back(line.substr(0, line.find(" error=")));
  }
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("WARN connecting a plugin server"), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find("INFO a plugin server needs a sign-in"), std::string::npos)
      << failures[1];
  // A missing sign-in is not a failure of the server: it is logged as INFO rather than WARN and
  // writes no error status.
  EXPECT_EQ(live.status_override("web"), std::nullopt) << "needs_auth shows instead";
}

TEST(ConnectConfiguredServer, ChecksTheEntryThenConnectsByItsName) {
  LiveMcpApp live;
  testing::LogCapture capture("zelto::plugins::mcp_json::runner=info");
  // Wrong in two ways, with no command and turned off, to see which of the two is reported.
  const std::string broken_off = R"({"disabled": true})";
  live.write_mcp_json(servers_json({{"files", live.scripted_entry("")},
                                    {"off", R"({"command": "x", "disabled": true})"},
                                    {"both", broken_off},
                                    {"broken", live.scripted_entry("stderr-exit")}}));
  struct Case {
    std::string name;
    std::string error;  // "" for success
  };
  // Names are matched by case, so Files does not find files. The broken server counts as a success
  // here: once the entry itself is in order, a failed connection is only logged and not returned.
  for (const Case& c : {Case{"Files", "No server named Files in mcp.json."}, Case{"off", "off is turned off."},
                        Case{"broken", ""}}) {
    Status status = live.runtime().block_on(connect_configured_server(live.shared_app(), c.name, true));
    EXPECT_EQ(status.ok() ? "" : status.error().message(), c.error) << c.name;
  }
  Status both = live.runtime().block_on(connect_configured_server(live.shared_app(), "both", true));
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().message(), "both is turned off.") << "the problem comes first";
  bool logged = false;
  for (const std::string& line : capture.lines()) logged |= line.find("an MCP server did not connect") != std::string::npos &&
                                                           line.find("server=broken") != std::string::npos;
  EXPECT_TRUE(logged);

  const std::string id = live.server_id("files");
  // With false a live connection is good enough and is kept; with true, further down, it is
  // replaced by a new one.
  ASSERT_TRUE(live.runtime().block_on(connect_configured_server(live.shared_app(), "files", false)).ok());
  const Connection first = plugin_host::mcp_host(live.app()).get_live_connection(connection_key(id, "mcp"));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(live.runtime().block_on(connect_configured_server(live.shared_app(), "files", false)).ok());
  EXPECT_EQ(plugin_host::mcp_host(live.app()).get_live_connection(connection_key(id, "mcp")), first) << "reused";
  // One start for broken and one for files. The second call with false added none, and the later
  // call with true brings the count to 3.
  EXPECT_EQ(live.starts().size(), 2u) << "broken, files";
  ASSERT_TRUE(live.runtime().block_on(connect_configured_server(live.shared_app(), "files", true)).ok());
  const Connection fresh = plugin_host::mcp_host(live.app()).get_live_connection(connection_key(id, "mcp"));
  EXPECT_NE(fresh, first);
  EXPECT_EQ(live.starts().size(), 3u);
}

}  // namespace
}  // namespace zelto::mcp

namespace zelto::mcp {
namespace {

// At the start of the Runner only servers whose tools are unknown are connected, because their
// tools could not be offered otherwise. A server that is turned off is left alone.
TEST(StartMcpJsonServers, ConnectsTheReadyServersWithoutAToolListNowAndAfterAChange) {
  LiveMcpApp live;
  live.write_mcp_json(servers_json({{"fresh", live.scripted_entry("fresh")}, {"kept", live.scripted_entry("kept")},
                                    {"off", R"({"command":"x","disabled":true})"}}));
  const std::string kept = live.server_id("kept");
  std::filesystem::create_directories(catalog_of(live, kept).parent_path());
  // An empty tool list still counts as a known one, so this file alone keeps the server from being
  // started.
  std::ofstream(catalog_of(live, kept)) << R"({"servers":{"mcp":{"tools":[]}}})";

  start_mcp_json_servers(live.shared_app(), live.runtime().executor());
  // The work goes on in the background, and the saved catalog is the last thing to wait for before
  // counting starts.
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return std::filesystem::exists(catalog_of(live, live.server_id("fresh"))); }));
  EXPECT_EQ(live.starts(), std::vector<std::string>{"fresh"}) << "a server with a tool list waits for its first use";

  // The whole file is written again with one entry more, and start_mcp_json_servers is not called
  // a second time: the running task has to notice the change itself.
  live.write_mcp_json(servers_json({{"fresh", live.scripted_entry("fresh")}, {"kept", live.scripted_entry("kept")},
                                    {"added", live.scripted_entry("added")}}));
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return std::filesystem::exists(catalog_of(live, live.server_id("added"))); }));
  // Only the new entry is started. The first one has its catalog by now, so it is in the same
  // position as the kept one.
  EXPECT_EQ(live.starts(), (std::vector<std::string>{"fresh", "added"}));
}

}  // namespace
}  // namespace zelto::mcp
