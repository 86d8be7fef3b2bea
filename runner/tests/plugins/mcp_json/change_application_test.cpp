// What a change of mcp.json does to the running system.
#include "runner/src/plugins/mcp_json/change_application.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tests/support/log_capture.hpp"
#include "runner/tests/support/mcp_json_fixture.hpp"

namespace zelto::mcp_json {
namespace {

namespace fs = std::filesystem;

// Wraps the fixture whose `host` records dropped connections and announcements. Its `take_` calls
// hand over what was recorded and start afresh, so each check sees only what came after the one
// before.
struct McpJsonChanges : ::testing::Test {
  zelto::testing::McpJsonFixture m;

  fs::path catalog(const std::string& id) const { return m.home() / "plugins" / id / "catalog.json"; }
  // Only the file's existence matters to these tests, so its content is an empty object.
  void save_catalog(const std::string& id) const {
    fs::create_directories(catalog(id).parent_path());
    std::ofstream(catalog(id)) << "{}";
  }
  // Runs one reload to its end and returns the difference it found against the state loaded
  // before.
  McpJsonChange reload() { return m.tasks.block_on(reload_mcp_json(m.place())); }
};

TEST_F(McpJsonChanges, AnEmptyChangeDoesNothing) {
  apply_mcp_json_change(m.place(), {});
  EXPECT_TRUE(m.host.take_dropped().empty());
  EXPECT_EQ(m.host.take_announcements(), 0);
}

TEST_F(McpJsonChanges, ProblemsOnlyPublishWithoutTouchingConnections) {
  // Nothing changed or gone, but the last flag set: the host announces once and drops no
  // connection.
  apply_mcp_json_change(m.place(), {{}, {}, true});
  EXPECT_TRUE(m.host.take_dropped().empty());
  EXPECT_EQ(m.host.take_announcements(), 1);
}

TEST_F(McpJsonChanges, ReloadDropsStaleCatalogsAndKeepsSecretsAndFolders) {
  m.write_mcp_json(R"({"mcpServers":{"a":{"command":"a"},"b":{"command":"b"}}})");
  // Loading sets the state that the later reload is compared with, so it has to come before the
  // second write of the file.
  m.load_state();
  save_catalog("a");
  save_catalog("b");
  m.plugins.with_lock([](installed::PluginState& state) {
    installed::set_secret(state, "b", "oauth:mcp", json::Value(json::Object{{"access_token", "t"}}));
    state.status_overrides["a"] = {"error", "x"};
    state.status_overrides["b"] = {"error", "y"};
  });
  // The command of `a` differs and `b` is missing, so the reload reports `a` as changed and `b` as
  // gone.
  m.write_mcp_json(R"({"mcpServers":{"a":{"command":"a2"}}})");
  zelto::testing::LogCapture logs("info");
  EXPECT_EQ(reload(), (McpJsonChange{{"a"}, {"b"}, true}));
  EXPECT_EQ(m.host.take_dropped(), (std::vector<std::string>{"a", "b"}));
  // The catalog of the changed server is deleted because it described the old command. The server
  // that is gone keeps its catalog and its secret, while the status overrides of both are cleared.
  EXPECT_FALSE(fs::exists(catalog("a")));
  EXPECT_TRUE(fs::exists(catalog("b")));
  m.plugins.with_lock([](const installed::PluginState& state) {
    EXPECT_TRUE(state.status_overrides.empty());
    EXPECT_TRUE(installed::get_secret(state, "b", "oauth:mcp").has_value());
  });
  EXPECT_EQ(m.host.take_announcements(), 1);
  // No catalog is fetched here, since `start_mcp_json_runner` has not been called. The next test
  // covers the fetches that follow it.
  EXPECT_TRUE(m.take_fetches().empty());
  const auto reload_lines = [&logs] {
    std::vector<std::string> found;
    for (const std::string& line : logs.lines()) {
      if (line.find("read mcp.json again") != std::string::npos) found.push_back(line);
    }
    return found;
  };
  ASSERT_EQ(reload_lines().size(), 1u);
  EXPECT_NE(reload_lines()[0].find("INFO read mcp.json again changed=1 gone=1"), std::string::npos) << reload_lines()[0];

  EXPECT_EQ(reload(), McpJsonChange{});  // nothing new: nothing logged or sent
  EXPECT_EQ(reload_lines().size(), 1u);
  EXPECT_EQ(m.host.take_announcements(), 0);
}

TEST_F(McpJsonChanges, TheRunnerFetchesCatalogsOnceStarted) {
  m.write_mcp_json(R"({"mcpServers":{"a":{"command":"a"},"off":{"command":"o","disabled":true},"b":{"url":"https://b"}}})");
  m.load_state();
  start_mcp_json_runner(m.place());
  // The disabled server is left out of the first fetch.
  EXPECT_EQ(m.take_fetches(), (std::vector<std::string>{"a", "b"}));
  // `a` is the same as before and only the URL of `b` differs, so the reload fetches `b` alone.
  m.write_mcp_json(R"({"mcpServers":{"a":{"command":"a"},"b":{"url":"https://b2"}}})");
  reload();
  EXPECT_EQ(m.take_fetches(), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace zelto::mcp_json
