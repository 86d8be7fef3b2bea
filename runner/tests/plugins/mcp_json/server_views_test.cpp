// The server list and details, and the status report of each entry.
#include "runner/src/plugins/mcp_json/server_views.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/plugins/mcp_json/server_list.hpp"
#include "runner/tests/support/mcp_json_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::mcp_json {
namespace {

namespace fs = std::filesystem;

// The test framework builds a new fixture for each test, so files, secrets and state do not carry
// over.
struct McpJsonViews : ::testing::Test {
  zelto::testing::McpJsonFixture m;

  // Writes the file and then brings the state up to date. A test that needs the two to differ
  // calls write_mcp_json by itself.
  void load(std::string_view text) {
    m.write_mcp_json(text);
    m.load_state();
  }
  // Puts a tool catalog where the views look for the plugin of that id. The state is not reloaded,
  // and a second call replaces the file, which the details test uses to swap in a broken one.
  void save_catalog(const std::string& id, std::string_view text) {
    fs::create_directories(m.home() / "plugins" / id);
    std::ofstream(m.home() / "plugins" / id / "catalog.json") << text;
  }
  // The list reply's server object of that name, without "config".
  json::Value listed(std::string_view name) {
    // The list is built anew on each call, so it reflects secrets and catalogs saved just before.
    // The result is returned by value, as the list ends with this function.
    const json::Value list = list_mcp_servers(m.home(), m.plugins);
    for (const json::Value& server : list.find("servers")->as_array()) {
      if (server.find("name")->as_string() == name) return server;
    }
    // An unknown name gives a value that is not an object, and the caller asserts on that before
    // looking up members.
    return nullptr;
  }
};

TEST_F(McpJsonViews, StatusReports) {
  load(R"({"mcpServers":{
    "raw": 5,
    "alias": {"transport": "remote", "httpUrl": "https://a.example/mcp", "environment": {"X": 1}, "enabled": true},
    "Alias": {"command": "second"},
    "off": {"command": "o", "disabled": true},
    "nosign": {"url": "https://n.example/mcp", "oauth": false},
    "local": {"command": "l"}
  }})");
  // Secrets live in the shared state and are changed under its lock. The token goes to a server
  // with OAuth turned off, which shows that signed_in follows the stored token while signs_in
  // follows the settings.
  m.plugins.with_lock([](installed::PluginState& state) {
    installed::set_secret(state, "nosign", "oauth:mcp", json::Value(json::Object{{"access_token", "t"}}));
    installed::set_secret(state, "local", "challenge:mcp", json::Value(json::Object{{"header", "h"}}));
  });
  save_catalog("local", R"({"servers":{"mcp":{"tools":[{"name":"a","inputSchema":{}},{"name":"b","inputSchema":{}}]}}})");

  struct Case {
    const char* name;
    const char* report;  // compact, keys sorted; "status" checked apart
  };
  // The config is the normalized entry, with alias members renamed and X as text, except for raw,
  // which cannot be normalized and is shown as written. Status is null for entries that have a
  // problem or are turned off. The two names alias share an id, and the later one carries the
  // problem.
  const Case cases[] = {
      {"raw", R"({"config":5,"enabled":true,"id":"raw","name":"raw","problem":"A server is a JSON object.","signed_in":false,"signs_in":false,"status":null,"tool_count":null,"transport":null})"},
      {"alias", R"({"config":{"env":{"X":"1"},"type":"http","url":"https://a.example/mcp"},"enabled":true,"id":"alias","name":"alias","problem":null,"signed_in":false,"signs_in":false,"tool_count":null,"transport":"http"})"},
      {"Alias", R"({"config":{"command":"second"},"enabled":true,"id":"alias","name":"Alias","problem":"Another server in mcp.json has the id alias. Rename one of them.","signed_in":false,"signs_in":false,"status":null,"tool_count":null,"transport":"stdio"})"},
      {"off", R"({"config":{"command":"o","disabled":true},"enabled":false,"id":"off","name":"off","problem":null,"signed_in":false,"signs_in":false,"status":null,"tool_count":null,"transport":"stdio"})"},
      {"nosign", R"({"config":{"type":"http","url":"https://n.example/mcp","oauth":false},"enabled":true,"id":"nosign","name":"nosign","problem":null,"signed_in":true,"signs_in":false,"tool_count":null,"transport":"http"})"},
      {"local", R"({"config":{"command":"l"},"enabled":true,"id":"local","name":"local","problem":null,"signed_in":false,"signs_in":false,"tool_count":2,"transport":"stdio"})"},
  };
  for (const Case& c : cases) {
    json::Value report = listed(c.name);
    ASSERT_TRUE(report.is_object()) << c.name;
    // Copied and not referenced, because the member may be erased from the report below.
    const json::Value status = *report.find("status");
    json::Value expected = *json::parse(c.report);
    // A row without a status member says that one must be present as an object, whose contents are
    // not compared. It is then erased so that the rest can be compared whole.
    if (!expected.find("status")) {
      EXPECT_TRUE(status.is_object()) << c.name;
      report.as_object().erase("status");
    }
    // Both sides pass through the same writer, so the spacing of the rows does not matter and a
    // mismatch prints as readable text.
    EXPECT_EQ(json::write_compact(report), json::write_compact(expected)) << c.name;
  }
  const json::Value list = list_mcp_servers(m.home(), m.plugins);
  // The error member is present and null when the file is good, so it can be looked up without a
  // check.
  EXPECT_EQ(*list.find("error"), json::Value());
  EXPECT_EQ(list.find("path")->as_string(), (m.home() / "mcp.json").string());
}

TEST_F(McpJsonViews, ABrokenFileShowsItsErrorBesideTheLastGoodServers) {
  load(R"({"mcpServers":{"a":{"command":"a"}}})");
  // Replaces the file without loading it, so the state still holds the good server when the broken
  // document arrives.
  m.write_mcp_json("[1]");
  McpJsonDocument broken = read_mcp_json(m.mcp_json());
  // Loads the document straight into the state. It is moved in, so broken must not be read after
  // this line.
  m.plugins.with_lock([&](installed::PluginState& state) { load_mcp_json_servers(state, std::move(broken)); });
  const json::Value list = list_mcp_servers(m.home(), m.plugins);
  EXPECT_EQ(list.find("error")->as_string(), "mcp.json is not a JSON object.");
  EXPECT_EQ(list.find("servers")->as_array().size(), 1u);
}

TEST_F(McpJsonViews, DetailsWithToolSummaries) {
  load(R"({"mcpServers":{"docs":{"command":"d","toolExposure":{"secret":"hidden"}},"off":{"command":"o","disabled":true}}})");
  // The é takes two bytes in UTF-8, the 300th and 301st. A cut after 300 bytes would split it, so
  // the expected description ends before it, with 299 x.
  const std::string long_line = std::string(299, 'x') + "é and more";
  // Each tool tests another choice. The description is the first line that is not blank, trimmed.
  // A tool's own title wins over the one in its annotations, which is used only when the first is
  // missing. Only a real true makes a tool read-only, so "yes" does not.
  save_catalog("docs", R"({"servers":{"mcp":{"tools":[
    {"name":"search","title":"Search","description":"\n  \r\n  Finds pages.  \r\nMore.","inputSchema":{},"annotations":{"title":"Other","readOnlyHint":true}},
    {"name":"secret","description":")" + long_line + R"(","inputSchema":{},"annotations":{"title":"From annotations"}},
    {"name":"plain","inputSchema":{},"annotations":{"readOnlyHint":"yes"}}
  ]}}})");
  save_catalog("off", R"({"servers":{"mcp":{"tools":[{"name":"x","inputSchema":{}}]}}})");
  const Result<json::Value> details = describe_mcp_server(m.home(), m.plugins, "docs");
  ASSERT_TRUE(details.ok()) << details.error().message();
  const json::Value& server = *details->find("server");
  // Hidden tools are counted too: secret is one of the three and is listed with hidden set to
  // true.
  EXPECT_EQ(*server.find("tool_count"), json::Value(3));
  EXPECT_EQ(json::write_compact(*server.find("tools")),
            R"([{"description":"Finds pages.","hidden":false,"name":"search","read_only":true,"title":"Search"},)"
            R"({"description":")" + std::string(299, 'x') + R"(","hidden":true,"name":"secret","read_only":false,"title":"From annotations"},)"
            R"({"description":"","hidden":false,"name":"plain","read_only":false,"title":null}])");

  const Result<json::Value> off = describe_mcp_server(m.home(), m.plugins, "off");
  // The catalog saved for this server has a tool, but the server is turned off, so the count is
  // null and the list is empty.
  EXPECT_EQ(*off->find("server")->find("tool_count"), json::Value());
  EXPECT_TRUE(off->find("server")->find("tools")->as_array().empty());
  // Names are matched with their letter case, so Docs does not find docs.
  EXPECT_EQ(describe_mcp_server(m.home(), m.plugins, "Docs").error().message(), "No server named Docs in mcp.json.");

  save_catalog("docs", "not json");
  // A catalog that cannot be parsed counts as no tools, 0, and does not make the call fail. That
  // differs from null, which the status test expects for an enabled server with no catalog saved.
  EXPECT_EQ(*describe_mcp_server(m.home(), m.plugins, "docs")->find("server")->find("tool_count"), json::Value(0));
}

}  // namespace
}  // namespace zelto::mcp_json
