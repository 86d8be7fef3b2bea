// The App's registry of live MCP connections: reuse, staleness, look-ups
// by the key's parts, plugin generations, and connect locks.
#include "runner/src/plugins/mcp/mcp_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/in_memory_mcp_server.hpp"

namespace zelto::mcp {
namespace {

// Drives McpHost's registry of connections: storing them, looking them up by joined key or by
// parts, dropping a plugin's entries, and handing out connect locks. Each test builds its own
// RegistryFixture, so no entry, generation or clock setting passes between tests. connection_for
// makes the entries, closing the client at once when a test wants an ended one. Staleness is
// judged against the manual clock, which moves only when a test moves it.
std::shared_ptr<ServerConnection> connection_for(std::string plugin, std::string server,
                                                 std::optional<double> token_expiry, bool running = true) {
  auto connection = std::make_shared<ServerConnection>();
  connection->plugin = std::move(plugin);
  connection->server = std::move(server);
  connection->token_expiry = token_expiry;
  connection->client = testing::connect_in_memory();
  if (!running) connection->client->close();
  return connection;
}

struct RegistryFixture {
  testing::ManualClock clock;
  testing::TempFolder home;
  // Declared last because it is built from the clock and the folder: members are initialized in
  // declaration order and destroyed in reverse, so the host goes before both.
  std::unique_ptr<plugin_host::McpHost> host = new_mcp_host(clock, home.path());
  double now() const { return clock.wall_seconds(); }
};

TEST(McpRegistry, ReusesAConnectionWhileItRunsAndItsTokenLasts) {
  RegistryFixture f;
  struct Case {
    const char* name;
    std::optional<double> token_left;  // seconds from now
    bool running;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"no token, long connected", std::nullopt, true, true},
      {"301 s left", 301, true, true},
      {"exactly 300 s left", 300, true, false},
      {"ended client, fresh token", 5000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto year = std::chrono::hours(24 * 365);
    std::optional<double> expiry;
    // The expiry lies a year plus token_left ahead and the clock then moves a year, so exactly
    // token_left remains at the look-up. 301 s left is reused and 300 s is not: more than 300 s
    // must remain. The first case, without a token, shows that age alone retires nothing.
    if (c.token_left) expiry = f.now() + std::chrono::duration<double>(year).count() + *c.token_left;
    f.host->store_connection("p/s", connection_for("p", "s", expiry, c.running));
    f.clock.advance(year);
    EXPECT_EQ(f.host->get_live_connection("p/s") != nullptr, c.reused);
    EXPECT_EQ(f.host->get_live_connection("p/s") != nullptr, c.reused) << "a stale entry is removed";
    // The cases share one key, so the entry is cleared before the next one.
    f.host->invalidate_plugin_connections("p");
  }
}

TEST(McpRegistry, AClockBefore1970ReadsAsZero) {
  RegistryFixture f;
  // With the clock at 0 the expiry is itself the time left: 301.0 is above the 300 s margin, 300.0
  // is not.
  f.clock.set_since_epoch(std::chrono::nanoseconds(0));
  f.host->store_connection("p/s", connection_for("p", "s", 301.0));
  EXPECT_NE(f.host->get_live_connection("p/s"), nullptr);
  f.host->store_connection("p/s", connection_for("p", "s", 300.0));
  EXPECT_EQ(f.host->get_live_connection("p/s"), nullptr);
}

TEST(McpRegistry, InvalidatingAPluginBumpsItsGenerationAndDropsOnlyItsConnections) {
  RegistryFixture f;
  EXPECT_EQ(f.host->read_plugin_generation("ab"), 0u);
  // "ab" is a textual prefix of "abc", so a drop that compared keys without the slash would also
  // take abc's connections.
  for (const char* key : {"ab/x", "ab/y", "abc/x", "abc/mcp"}) {
    std::string text(key);
    f.host->store_connection(text, connection_for(text.substr(0, text.find('/')), text.substr(text.find('/') + 1), {}));
  }
  // Taken before the drop: the shared pointer keeps the connection alive once the registry lets go
  // of it.
  std::shared_ptr<ServerConnection> held = f.host->get_live_connection("ab/x");
  f.host->invalidate_plugin_connections("ab");
  EXPECT_EQ(f.host->read_plugin_generation("ab"), 1u);
  EXPECT_EQ(f.host->read_plugin_generation("abc"), 0u);
  EXPECT_EQ(f.host->get_live_connection("ab/x"), nullptr);
  EXPECT_EQ(f.host->get_live_connection("ab/y"), nullptr);
  EXPECT_NE(f.host->get_live_connection("abc/x"), nullptr);
  EXPECT_NE(f.host->get_live_connection("abc/mcp"), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(connection_closed(*held)) << "a task that holds a dropped connection keeps using it";
  // No connection of "ab" is left to drop, yet the generation still goes up.
  f.host->invalidate_plugin_connections("ab");
  EXPECT_EQ(f.host->read_plugin_generation("ab"), 2u);
}

TEST(McpRegistry, ALookUpByPluginAndServerFindsWhatTheJoinedKeyFinds) {
  RegistryFixture f;
  // Splits at the first slash: "a/b/c" is stored for plugin "a" and server "b/c", "s/" has an
  // empty server and "/t" an empty plugin.
  auto store = [&](const std::string& key) {
    f.host->store_connection(key, connection_for(key.substr(0, key.find('/')), key.substr(key.find('/') + 1), {}));
  };
  struct Case {
    std::string plugin;
    std::string server;
  };
  // Near misses sit beside the hits. ("a", "bx") has the letters of "ab/x" with the slash
  // elsewhere and must miss, while ("a/b", "c") joins to the stored "a/b/c" and must hit.
  std::vector<Case> cases = {{"ab", "x"},  {"abc", "x"}, {"ab", "xy"}, {"a", "b/c"}, {"a/b", "c"}, {"s", ""},
                             {"", "t"},    {"ab", ""},   {"a", "bx"},  {"abx", ""},  {"ab", "x/"}, {"a", "b"},
                             {"abc", "y"}, {"", ""},     {"ab/", "x"}, {"a/b/c", ""}, {"a", "/x"}, {"ab", "/"}};
  for (int i = 0; i < 40; ++i) {
    cases.push_back({"plugin-" + std::to_string(i), "server-" + std::to_string(i % 3)});
    // The neighbour that is not stored: for i = 7, server-1 is stored later and server-2 never is.
    cases.push_back({"plugin-" + std::to_string(i), "server-" + std::to_string((i + 1) % 3)});
  }
  auto expect_same_answers = [&](const char* registry) {
    SCOPED_TRACE(registry);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.plugin + " | " + c.server);
      // The joined look-up is the reference for the look-up by parts. Two nulls also agree, so the
      // checks after the loop name entries that must be found.
      const std::shared_ptr<ServerConnection> joined = f.host->get_live_connection(c.plugin + "/" + c.server);
      EXPECT_EQ(f.host->get_live_connection(c.plugin, c.server), joined);
    }
    EXPECT_NE(f.host->get_live_connection("a", "b/c"), nullptr) << "the parts may split the key elsewhere";
    EXPECT_NE(f.host->get_live_connection("ab", "x"), nullptr);
  };

  for (const char* key : {"ab/x", "abc/x", "ab/xy", "a/b/c", "s/", "/t"}) store(key);
  expect_same_answers("a few connections");
  for (int i = 0; i < 40; ++i) store("plugin-" + std::to_string(i) + "/server-" + std::to_string(i % 3));
  expect_same_answers("many connections");
  EXPECT_NE(f.host->get_live_connection("plugin-7", "server-1"), nullptr);

  // Replaces the live entry under the same key. The look-up by parts runs first, so it has to
  // notice the ended client by itself.
  f.host->store_connection("ab/x", connection_for("ab", "x", {}, false));
  EXPECT_EQ(f.host->get_live_connection("ab", "x"), nullptr) << "an ended client is not reused";
  EXPECT_EQ(f.host->get_live_connection("ab/x"), nullptr);
  f.host->store_connection("ab/x", connection_for("ab", "x", {}));
  f.host->invalidate_plugin_connections("ab");
  EXPECT_EQ(f.host->get_live_connection("ab", "x"), nullptr);
  EXPECT_NE(f.host->get_live_connection("abc", "x"), nullptr);
}

TEST(McpRegistry, ConnectLocksSerializeOneKeyAndLeaveOthersFree) {
  RegistryFixture f;
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  runtime.block_on([](plugin_host::McpHost& host) -> Task<void> {
    // The returned mutex is a handle: later calls with the same key see the state this one locks.
    AsyncMutex lock = host.connect_lock("p/a");
    auto first = co_await lock.lock();
    EXPECT_TRUE(host.connect_lock("p/a").is_locked()) << "one lock is shared by every user of the key";
    // The guard is a temporary, so p/b is free again when the statement ends.
    EXPECT_FALSE(host.connect_lock("p/b").try_lock() == std::nullopt) << "another key connects in parallel";
    EXPECT_EQ(host.connect_lock("p/a").try_lock(), std::nullopt);
  }(*f.host));
  // The guard `first` went with the coroutine, which released the key.
  EXPECT_FALSE(f.host->connect_lock("p/a").is_locked());
}

}  // namespace
}  // namespace zelto::mcp
