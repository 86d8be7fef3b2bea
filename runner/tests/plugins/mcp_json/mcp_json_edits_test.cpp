// Edits of mcp.json on the user's behalf: the bytes they write, the order
// of their checks, what a rename carries and a removal forgets, and edits
// that race.
#include "runner/src/plugins/mcp_json/mcp_json_edits.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <algorithm>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/plugins/mcp_json/change_application.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/mcp_json_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::mcp_json {
namespace {

namespace fs = std::filesystem;

// Unknown keys, an alias, a number written the user's way and an unusual
// member order.
constexpr std::string_view user_file = R"({"$schema": "https://example.com/s.json",
 "mcpServers": {
  "files": {"args": ["-y", "fs"], "command": "npx", "note": {"keep": [1, 2.50]}, "enabled": false},
  "web": {"url": "https://web.example/mcp", "toolExposure": {"search": "hidden"}, "exposure": "direct"}
 },
 "zz": 1e3}
)";

struct McpJsonEdits : ::testing::Test {
  zelto::testing::McpJsonFixture m;

  void SetUp() override {
    // The file has to be in place before load_state reads it. Only web gets a record then, because
    // files carries "enabled": false, and the record lists expected in the tests start from that.
    m.write_mcp_json(user_file);
    m.load_state();
  }

  // A previous of nullopt adds a server, the server's own name replaces its entry, and another
  // name renames that one. The config is dereferenced unchecked after parsing, so even a config
  // meant to be refused must be valid JSON.
  Result<std::string> save(std::string name, std::optional<std::string> previous, std::string_view config) {
    return m.tasks.block_on(save_mcp_server(m.place(), std::move(name), std::move(previous), *json::parse(config)));
  }
  Status set_enabled(std::string name, bool enabled) {
    return m.tasks.block_on(set_server_enabled(m.place(), std::move(name), enabled));
  }
  Status exposure(std::string name, std::string tool, bool hidden) {
    return m.tasks.block_on(set_tool_exposure(m.place(), std::move(name), std::move(tool), hidden));
  }
  Status remove(std::string name) { return m.tasks.block_on(remove_mcp_server(m.place(), std::move(name))); }

  std::vector<std::string> record_ids() {
    return m.plugins.with_lock([](const installed::PluginState& state) {
      std::vector<std::string> ids;
      for (const plugins::Installed& record : state.installed) ids.push_back(record.manifest.id);
      return ids;
    });
  }
  void put_secret(const std::string& id) {
    m.plugins.with_lock([&](installed::PluginState& state) {
      installed::set_secret(state, id, "oauth:mcp", json::Value(json::Object{{"access_token", "t"}}));
      state.status_overrides[id] = {"error", "Failed"};
    });
  }
  void set_rules(std::vector<std::optional<std::string>> tools) {
    roster::AutoReview settings;
    for (auto& tool : tools) settings.rules.push_back({"r", "t", "allow", tool});
    ASSERT_TRUE(m.host.set_auto_review(settings).ok());
  }
  std::vector<std::optional<std::string>> rule_tools() {
    std::vector<std::optional<std::string>> tools;
    for (const auto& rule : m.host.auto_review_settings().rules) tools.push_back(rule.tool);
    return tools;
  }
};

TEST_F(McpJsonEdits, SavingANewServerAppendsItInCanonicalOrder) {
  // The spaces around the name are trimmed. The config arrives as args, command, zeta, disabled
  // and is written as command, args, zeta: known settings take a fixed order, the unknown key
  // stays, and "disabled": false is left out because a server is on without it.
  ASSERT_EQ(*save(" Docs ", std::nullopt, R"({"args":["x"],"command":"run","zeta":2,"disabled":false})"), "Docs");
  // Compares every byte, because an edit lays out the whole file anew yet keeps what the user
  // wrote: the member order inside files and web, the unknown keys, and the spellings 2.50 and
  // 1e3. The new entry comes after the existing ones.
  EXPECT_EQ(m.read_mcp_json(), R"({
  "$schema": "https://example.com/s.json",
  "mcpServers": {
    "files": {
      "args": [
        "-y",
        "fs"
      ],
      "command": "npx",
      "note": {
        "keep": [
          1,
          2.50
        ]
      },
      "enabled": false
    },
    "web": {
      "url": "https://web.example/mcp",
      "toolExposure": {
        "search": "hidden"
      },
      "exposure": "direct"
    },
    "Docs": {
      "command": "run",
      "args": [
        "x"
      ],
      "zeta": 2
    }
  },
  "zz": 1e3
}
)");
  EXPECT_EQ(zelto::testing::file_mode(m.mcp_json()) & 0777, 0600u);
  // files has no record because it is turned off, although its entry is still in the file.
  EXPECT_EQ(record_ids(), (std::vector<std::string>{"web", "docs"}));
  EXPECT_EQ(m.host.take_dropped(), (std::vector<std::string>{"docs"}));
  EXPECT_EQ(m.host.take_announcements(), 1);
  EXPECT_TRUE(m.take_fetches().empty());  // a one-shot process fetches no catalog
}

TEST_F(McpJsonEdits, ReplacingAnEntryKeepsTheUsersOrderForSharedKeys) {
  // The old entry has args, command, note, enabled; the new config has command, args, env. Shared
  // keys keep their old places, note and enabled go because the new config lacks them, and env is
  // added at the end.
  ASSERT_TRUE(save("files", "files", R"({"command":"npx","args":["-y","fs2"],"env":{"A":"1"}})").ok());
  const std::string text = m.read_mcp_json();
  EXPECT_NE(text.find(R"("files": {
      "args": [
        "-y",
        "fs2"
      ],
      "command": "npx",
      "env": {
        "A": "1"
      }
    },)"),
            std::string::npos)
      << text;
  // The old "enabled": false went with the replaced entry, so files is on and gets a record. It
  // stands before web, as in the file.
  EXPECT_EQ(record_ids(), (std::vector<std::string>{"files", "web"}));
}

TEST_F(McpJsonEdits, SaveChecksInOrder) {
  // This plugin has a record but no entry in mcp.json, so the last case can collide only with an
  // installed id and not with a server of the file.
  m.plugins.with_lock([](installed::PluginState& state) {
    plugins::Installed github = zelto::testing::installed_plugin("github", {{"mcp", zelto::testing::http_server("https://g")}});
    github.manifest.name = "GitHub";
    state.installed.push_back(github);
  });
  struct Case {
    const char* name;
    std::string server;
    std::optional<std::string> previous;
    std::string config;
    std::string message;
  };
  // Several rows break two rules at once, and the message shows which is checked first: "a\nb"
  // with the config [] fails on its name. WEB! is a different name from web but reduces to the
  // same id, so it passes the check for taken names and fails the one for ids.
  const Case cases[] = {
      {"blank name", " \t", std::nullopt, R"({"command":"x"})", "Give the server a name."},
      {"line break", "a\nb", std::nullopt, "[]", "A server's name is one line of text."},
      {"next line character", "a\u0085b", std::nullopt, "[]", "A server's name is one line of text."},
      {"delete character", "a\x7f", std::nullopt, "[]", "A server's name is one line of text."},
      {"config", "n", std::nullopt, R"({"type":"ftp"})", "Unknown type \"ftp\": a server's type is stdio, http, or sse."},
      {"config settings", "n", std::nullopt, R"({"type":"stdio"})", "Give the server a command to run."},
      {"no previous", "n", "gone", R"({"command":"x"})", "No server named gone in mcp.json."},
      {"taken name", "web", std::nullopt, R"({"command":"x"})", "mcp.json already has a server named web."},
      {"blank previous counts as absent", "web", "  ", R"({"command":"x"})", "mcp.json already has a server named web."},
      {"rename onto a taken name", "web", "files", R"({"command":"x"})", "mcp.json already has a server named web."},
      {"shared id", "WEB!", std::nullopt, R"({"command":"x"})", "WEB! and web would share the id web. Pick another name."},
      {"installed id", "GitHub", std::nullopt, R"({"command":"x"})",
       "GitHub is installed with the id github. Pick another name."},
  };
  for (const Case& c : cases) {
    const Result<std::string> saved = save(c.server, c.previous, c.config);
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error().message(), c.message) << c.name;
  }
  EXPECT_EQ(m.read_mcp_json(), user_file);
  EXPECT_TRUE(m.host.take_dropped().empty());
  // The entry being renamed never collides with itself: a change of letter
  // case keeps the id.
  EXPECT_TRUE(save("Web", "web", R"({"url":"https://web.example/mcp"})").ok());
}

TEST_F(McpJsonEdits, ABrokenFileRefusesEveryEditAndStaysAsItIs) {
  const std::string broken = "{\"mcpServers\": {\"web\": {\"url\": \"https://w\"},}}";
  m.write_mcp_json(broken);
  const std::string problem = read_mcp_json(m.mcp_json()).error.value();
  const std::string expected = problem + " Fix the file first.";
  EXPECT_EQ(save("n", std::nullopt, R"({"command":"x"})").error().message(), expected);
  // The command is a number here, and that is reported instead of the broken file: a save checks
  // its config before it answers for the state of mcp.json.
  EXPECT_EQ(save("n", std::nullopt, R"({"command":7})").error().message(), "command is a string.");
  EXPECT_EQ(set_enabled("web", false).error().message(), expected);
  EXPECT_EQ(exposure("web", "t", true).error().message(), expected);
  EXPECT_EQ(remove("web").error().message(), expected);
  EXPECT_EQ(m.read_mcp_json(), broken);
  EXPECT_EQ(set_enabled("gone", false).ok(), false);
}

TEST_F(McpJsonEdits, TurningOffAndOn) {
  // files is already off through "enabled": false. Turning it off again still rewrites that alias
  // as "disabled": true, placed after the other members.
  ASSERT_TRUE(set_enabled("files", false).ok());
  EXPECT_NE(m.read_mcp_json().find(R"("command": "npx",
      "note": {
        "keep": [
          1,
          2.50
        ]
      },
      "disabled": true
    },)"),
            std::string::npos)
      << m.read_mcp_json();
  // A server is on when both keys are absent. Searching the whole text works because no other
  // entry has either key.
  ASSERT_TRUE(set_enabled("files", true).ok());
  const std::string on = m.read_mcp_json();
  EXPECT_EQ(on.find("disabled"), std::string::npos);
  EXPECT_EQ(on.find("enabled"), std::string::npos);
  EXPECT_EQ(record_ids(), (std::vector<std::string>{"files", "web"}));
  EXPECT_EQ(set_enabled("nope", true).error().message(), "No server named nope in mcp.json.");
}

TEST_F(McpJsonEdits, HidingAndShowingTools) {
  struct Step {
    const char* name;
    std::string server;
    std::string tool;
    bool hidden;
    std::string exposure;  // the entry's toolExposure afterwards, compact; "-" when absent
  };
  // The steps build on one another from web's starting {"search":"hidden"}. Hiding a tool puts its
  // member last even when it was hidden before, so search moves behind fetch in the second step.
  // Showing a tool deletes its member, and with the last one gone the toolExposure key goes too.
  const Step steps[] = {
      {"hide another", "web", "fetch", true, R"({"search":"hidden","fetch":"hidden"})"},
      {"hide again moves it last", "web", "search", true, R"({"fetch":"hidden","search":"hidden"})"},
      {"show one", "web", "fetch", false, R"({"search":"hidden"})"},
      {"show the last hidden", "web", "search", false, "-"},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(exposure(step.server, step.tool, step.hidden).ok()) << step.name;
    const McpJsonDocument document = read_mcp_json(m.mcp_json());
    const OrderedJson* written = find_mcp_server_entry(document, step.server)->raw.find("toolExposure");
    std::string compact = "-";
    if (written != nullptr) compact = json::write_compact(ordered_to_value(*written));
    // A json::Object holds its members sorted by name, so the compact text would print fetch
    // before search either way. With two members the text is built from members(), whose order is
    // the file's.
    if (written != nullptr && written->members().size() == 2) {
      compact = "{\"" + written->members()[0].name + "\":\"hidden\",\"" + written->members()[1].name + "\":\"hidden\"}";
    }
    EXPECT_EQ(compact, step.exposure) << step.name;
  }
  ASSERT_TRUE(save("hid", std::nullopt, R"({"command":"h","exposure":"hidden"})").ok());
  // Deleting a member is not enough when the server's own exposure is hidden, since the tool would
  // fall back to that. The edit writes an explicit "codemode" for the tool instead.
  ASSERT_TRUE(exposure("hid", "one", false).ok());
  EXPECT_EQ(json::write_compact(ordered_to_value(
                *find_mcp_server_entry(read_mcp_json(m.mcp_json()), "hid")->raw.find("toolExposure"))),
            R"({"one":"codemode"})");
  ASSERT_TRUE(save("odd", std::nullopt, R"({"command":"o"})").ok());
  // The file is replaced behind the loaded state, so the edit has to read it again to meet the
  // array. It refuses the array rather than overwrite what the user wrote.
  m.write_mcp_json(R"({"mcpServers":{"odd":{"command":"o","toolExposure":[]}}})");
  EXPECT_EQ(exposure("odd", "t", true).error().message(), "toolExposure is an object of tool names and exposures.");
  EXPECT_EQ(exposure("none", "t", true).error().message(), "No server named none in mcp.json.");
}

TEST_F(McpJsonEdits, RenameCarriesTheServersKeepings) {
  put_secret("web");
  fs::create_directories(m.home() / "plugins" / "web");
  std::ofstream(m.home() / "plugins" / "web" / "catalog.json") << "{}";
  set_rules({"web/search", "webby/x", std::nullopt, "web/*"});
  m.host.take_dropped();

  ASSERT_TRUE(save("Site", "web", R"({"url":"https://web.example/mcp"})").ok());
  m.plugins.with_lock([](const installed::PluginState& state) {
    EXPECT_FALSE(state.secrets.contains("web"));
    EXPECT_TRUE(installed::get_secret(state, "site", "oauth:mcp").has_value());
    EXPECT_FALSE(state.status_overrides.contains("web"));
  });
  EXPECT_FALSE(fs::exists(m.home() / "plugins" / "web"));
  EXPECT_TRUE(fs::exists(m.home() / "plugins" / "site"));
  EXPECT_EQ(rule_tools(), (std::vector<std::optional<std::string>>{"site/search", "webby/x", std::nullopt, "site/*"}));
  const std::vector<std::string> dropped = m.host.take_dropped();
  EXPECT_NE(std::ranges::find(dropped, "web"), dropped.end());
  EXPECT_NE(std::ranges::find(dropped, "site"), dropped.end());
  // The secrets file on disk was saved with the move.
  const installed::PluginState reloaded = installed::load_installed_plugins(m.home(), m.protector, true, m.clock);
  EXPECT_TRUE(installed::get_secret(reloaded, "site", "oauth:mcp").has_value());

  // Only letter case: the id stays, so the sign-in simply stays and the
  // rules are not stored again.
  const int stores = m.host.auto_review_stores();
  // Site and SITE both reduce to the id site, so the old and the new id are equal. Forgetting the
  // old id after a move would delete the very sign-in and folder that have to stay.
  ASSERT_TRUE(save("SITE", "Site", R"({"url":"https://web.example/mcp"})").ok());
  m.plugins.with_lock([](const installed::PluginState& state) { EXPECT_TRUE(installed::get_secret(state, "site", "oauth:mcp").has_value()); });
  EXPECT_TRUE(fs::exists(m.home() / "plugins" / "site"));
  EXPECT_EQ(m.host.auto_review_stores(), stores);
}

TEST_F(McpJsonEdits, RemovalForgetsTheServersKeepings) {
  put_secret("web");
  // files is the counterpart that has to survive: it is turned off and has no record, yet its
  // entry remains, so its secret and its rule stay.
  put_secret("files");
  fs::create_directories(m.home() / "plugins" / "web" / "deep");
  set_rules({"web/search", "files/x"});
  zelto::testing::LogCapture logs;
  ASSERT_TRUE(remove("web").ok());
  EXPECT_EQ(find_mcp_server_entry(read_mcp_json(m.mcp_json()), "web"), nullptr);
  EXPECT_NE(m.read_mcp_json().find("\"zz\": 1e3"), std::string::npos);
  EXPECT_FALSE(fs::exists(m.home() / "plugins" / "web"));
  m.plugins.with_lock([](const installed::PluginState& state) {
    EXPECT_FALSE(state.secrets.contains("web"));
    EXPECT_TRUE(state.secrets.contains("files"));
  });
  EXPECT_EQ(rule_tools(), (std::vector<std::optional<std::string>>{"files/x"}));
  EXPECT_EQ(record_ids(), std::vector<std::string>{});
  EXPECT_EQ(remove("web").error().message(), "No server named web in mcp.json.");
}

TEST_F(McpJsonEdits, ConcurrentEditsKeepEveryChange) {
  // Each editor blocks on its own thread, so the edits overlap. One that wrote back a text read
  // before another's write would lose that server, and the reload in between must not disturb the
  // edits either.
  std::vector<std::thread> editors;
  for (int i = 0; i < 4; ++i) {
    editors.emplace_back([this, i] {
      EXPECT_TRUE(save("s" + std::to_string(i), std::nullopt, R"({"command":"x"})").ok());
    });
  }
  editors.emplace_back([this] { m.tasks.block_on(reload_mcp_json(m.place())); });
  editors.emplace_back([this] { EXPECT_TRUE(set_enabled("files", false).ok()); });
  for (std::thread& editor : editors) editor.join();
  const McpJsonDocument document = read_mcp_json(m.mcp_json());
  for (const char* name : {"s0", "s1", "s2", "s3", "files", "web"}) {
    EXPECT_NE(find_mcp_server_entry(document, name), nullptr) << name;
  }
  EXPECT_FALSE(find_mcp_server_entry(document, "files")->valid_settings()->enabled);
}

// Root may write into a folder without write permission, so the child that
// makes the write fail runs as another user.
ZELTO_CHILD_BODY(McpJsonWriteIntoAReadOnlyHome) {
  // Has to come before the fixture, so that the folder belongs to the user who later changes its
  // permissions.
  testing::drop_root_privileges();
  zelto::testing::McpJsonFixture m;
  m.write_mcp_json(user_file);
  m.load_state();
  // With read and execute left, mcp.json can still be opened and read, but nothing can be created
  // in the folder. The edit therefore gets through its checks and fails at the write.
  fs::permissions(m.home(), fs::perms::owner_read | fs::perms::owner_exec);
  const Result<std::string> saved =
      m.tasks.block_on(save_mcp_server(m.place(), "n", std::nullopt, *json::parse(R"({"command":"x"})")));
  // Restored before the first check, since a failing ASSERT returns at once and would leave a
  // folder that cannot be emptied.
  fs::permissions(m.home(), fs::perms::owner_all);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().message().starts_with("Cannot write mcp.json: ")) << saved.error().message();
  const std::vector<std::string> ids = m.plugins.with_lock([](const installed::PluginState& state) {
    std::vector<std::string> found;
    for (const plugins::Installed& record : state.installed) found.push_back(record.manifest.id);
    return found;
  });
  // The server n has no record: taking it into the state before the write succeeded would list a
  // server that the file lacks.
  EXPECT_EQ(ids, (std::vector<std::string>{"web"}));
  EXPECT_EQ(m.read_mcp_json(), user_file);
}

TEST(McpJsonEditFailures, AFailedWriteChangesNothing) {
  const testing::ChildExit exit = testing::run_child_body("McpJsonWriteIntoAReadOnlyHome");
  EXPECT_TRUE(testing::exited_cleanly(exit)) << exit.status;
}

}  // namespace
}  // namespace zelto::mcp_json
