// Rebuilding the plugin state's server list from mcp.json documents.
#include "runner/src/plugins/mcp_json/server_list.hpp"

#include <gtest/gtest.h>

#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::mcp_json {
namespace {

// Joins id and source, so a record made from mcp.json can be told from an installed plugin in the
// same list.
std::vector<std::string> record_ids(const installed::PluginState& state) {
  std::vector<std::string> ids;
  for (const plugins::Installed& record : state.installed) ids.push_back(record.manifest.id + "/" + record.source);
  return ids;
}

// One text for each entry in file order, with "-" for an entry without a problem, so positions
// match the servers in the test's JSON.
std::vector<std::string> problems(const installed::PluginState& state) {
  std::vector<std::string> out;
  for (const McpServerEntry& entry : state.mcp_json.entries) out.push_back(server_entry_problem(entry).value_or("-"));
  return out;
}

TEST(LoadMcpJsonServers, IdsProblemsAndRecords) {
  installed::PluginState state;
  // The installed plugin is in the state before the load, because its id is what the server named
  // GitHub has to collide with.
  plugins::Installed github = zelto::testing::installed_plugin("github", {{"mcp", zelto::testing::http_server("https://g.example")}});
  github.manifest.name = "GitHub";
  state.installed.push_back(github);
  const McpJsonChange change = load_mcp_json_servers(state, parse_mcp_json_text(R"({"mcpServers":{
    "GitHub": {"command": "gh-mcp"},
    "A": {"command": "a"},
    "a": {"command": "a2"},
    "Off": {"command": "o", "disabled": true},
    "Broken": {"type": "stdio"},
    "web": {"url": "https://web.example/mcp"}
  }})"));
  // An id belongs to the installed plugin first and then to the earlier entry: A keeps the id a,
  // and the later a gets the problem. Off has no problem, since being turned off is a choice and
  // not a fault.
  EXPECT_EQ(problems(state), (std::vector<std::string>{"GitHub is installed with the id github. Rename this server.", "-",
                                                       "Another server in mcp.json has the id a. Rename one of them.", "-",
                                                       "Give the server a command to run.", "-"}));
  // Only usable, enabled entries become records, and the installed plugin's record stays in front.
  // Of the six servers just A and web qualify.
  EXPECT_EQ(record_ids(state), (std::vector<std::string>{"github/marketplace", "a/mcp.json", "web/mcp.json"}));
  // The first list holds ids whose record is new or changed, the second those whose record is
  // gone, and the flag tells that the stored document differs.
  EXPECT_EQ(change, (McpJsonChange{{"a", "web"}, {}, true}));
  EXPECT_EQ(plugin_of_mcp_json_server(state, state.mcp_json.entries[0]), nullptr);  // the installed plugin's id
  EXPECT_EQ(plugin_of_mcp_json_server(state, state.mcp_json.entries[3]), nullptr);  // turned off
  // The lookup goes by entry and not by id alone: both A and a have the id a, but only the entry
  // that owns the record finds it.
  EXPECT_EQ(plugin_of_mcp_json_server(state, state.mcp_json.entries[1])->manifest.name, "A");
  EXPECT_EQ(plugin_of_mcp_json_server(state, state.mcp_json.entries[2]), nullptr);  // shares the id
}

TEST(LoadMcpJsonServers, ChangesBetweenLoads) {
  installed::PluginState state;
  const std::string first = R"({"mcpServers":{"a":{"command":"a"},"b":{"command":"b"},"c":{"command":"c"}}})";
  // Sets the starting point for the first step; its own change is not checked here.
  load_mcp_json_servers(state, parse_mcp_json_text(first));

  struct Step {
    const char* name;
    std::string text;
    McpJsonChange change;
    std::vector<std::string> records;
    std::optional<std::string> error;
  };
  // The steps share one state and depend on their order. In the second, a has a new command and d
  // is new, b is gone, and c is in neither list. An unknown member alters the entry but not the
  // record, so only the flag is set. An error sets the flag once, and repeating it does not.
  // "fixed" names no ids because the records were kept through the errors. Empty text is no error
  // and removes them all.
  const Step steps[] = {
      {"same again", first, {{}, {}, false}, {"a/mcp.json", "b/mcp.json", "c/mcp.json"}, std::nullopt},
      {"changed and gone", R"({"mcpServers":{"a":{"command":"a2"},"c":{"command":"c"},"d":{"url":"https://d"}}})",
       {{"a", "d"}, {"b"}, true}, {"a/mcp.json", "c/mcp.json", "d/mcp.json"}, std::nullopt},
      {"only raw text differs", R"({"mcpServers":{"a":{"command":"a2","x":1},"c":{"command":"c"},"d":{"url":"https://d"}}})",
       {{}, {}, true}, {"a/mcp.json", "c/mcp.json", "d/mcp.json"}, std::nullopt},
      {"turns invalid", "{", {{}, {}, true}, {"a/mcp.json", "c/mcp.json", "d/mcp.json"}, "mcp.json is not valid JSON: "},
      {"same error again", "{", {{}, {}, false}, {"a/mcp.json", "c/mcp.json", "d/mcp.json"}, "mcp.json is not valid JSON: "},
      {"another error", "[]", {{}, {}, true}, {"a/mcp.json", "c/mcp.json", "d/mcp.json"}, "mcp.json is not a JSON object."},
      {"fixed", R"({"mcpServers":{"a":{"command":"a2","x":1},"c":{"command":"c"},"d":{"url":"https://d"}}})",
       {{}, {}, true}, {"a/mcp.json", "c/mcp.json", "d/mcp.json"}, std::nullopt},
      {"emptied", "", {{}, {"a", "c", "d"}, true}, {}, std::nullopt},
  };
  for (const Step& step : steps) {
    // The load must come before the checks below, which read the state it leaves for this step and
    // the next.
    EXPECT_EQ(load_mcp_json_servers(state, parse_mcp_json_text(step.text)), step.change) << step.name;
    EXPECT_EQ(record_ids(state), step.records) << step.name;
    if (step.error) {
      ASSERT_TRUE(state.mcp_json.error.has_value()) << step.name;
      // Compared as a prefix, since the parser's own detail follows the fixed words for invalid
      // JSON.
      EXPECT_TRUE(state.mcp_json.error->starts_with(*step.error)) << step.name;
      EXPECT_EQ(state.mcp_json.entries.size(), 3u) << step.name;  // the last good servers stay
    } else {
      EXPECT_EQ(state.mcp_json.error, std::nullopt) << step.name;
    }
  }
}

}  // namespace
}  // namespace zelto::mcp_json
