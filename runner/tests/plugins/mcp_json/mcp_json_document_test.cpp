// Reading mcp.json into a document, and its servers as plugin records.
#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/mcp_json/server_plugin_record.hpp"

namespace zelto::mcp_json {
namespace {

TEST(ParseMcpJsonText, FileShapes) {
  struct Case {
    const char* name;
    std::string text;
    // The start of the expected message, or none when the text must be accepted.
    std::optional<std::string> error;
    std::vector<std::string> names;
  };
  // Empty text and plain white space count as a file without servers, while a byte order mark or a
  // comment is an error. When both keys are there, `mcpServers` is read and `servers` is ignored.
  // An entry that is not an object, like `c`, is still listed by name.
  const Case cases[] = {
      {"empty", "", std::nullopt, {}},
      {"white space", " \t\r\n\f", std::nullopt, {}},
      {"no servers", R"({"other":1})", std::nullopt, {}},
      {"bom", "\xEF\xBB\xBF{}", "mcp.json is not valid JSON: ", {}},
      {"comment", "{} // no", "mcp.json is not valid JSON: ", {}},
      {"array", "[]", "mcp.json is not a JSON object.", {}},
      {"servers array", R"({"mcpServers":[]})", "mcpServers in mcp.json is not an object.", {}},
      {"servers key", R"({"servers":{"a":{"command":"x"}}})", std::nullopt, {"a"}},
      {"mcpServers wins", R"({"servers":{"a":{}},"mcpServers":{"b":{},"c":1}})", std::nullopt, {"b", "c"}},
      {"repeated name", R"({"mcpServers":{"b":{"command":"1"},"a":{},"b":{"command":"2"}}})", std::nullopt, {"b", "a"}},
  };
  for (const Case& c : cases) {
    const McpJsonDocument document = parse_mcp_json_text(c.text);
    if (c.error) {
      ASSERT_TRUE(document.error.has_value()) << c.name;
      EXPECT_TRUE(document.error->starts_with(*c.error)) << c.name << ": " << *document.error;
      EXPECT_TRUE(document.error->ends_with(".")) << c.name;
    } else {
      EXPECT_EQ(document.error, std::nullopt) << c.name << ": " << document.error.value_or("");
    }
    std::vector<std::string> names;
    for (const McpServerEntry& entry : document.entries) names.push_back(entry.name);
    EXPECT_EQ(names, c.names) << c.name;
    // The text is kept exactly as given, also when it could not be parsed.
    EXPECT_EQ(document.text, c.text) << c.name;
  }
  // A repeated name keeps its first place but takes the last value: `b` is listed once, with
  // command 2.
  const McpJsonDocument repeated = parse_mcp_json_text(R"({"mcpServers":{"b":{"command":"1"},"b":{"command":"2"}}})");
  EXPECT_EQ(std::get<McpStdioTransport>(repeated.entries[0].valid_settings()->transport).command, "2");
}

// A server's value shares the tree's containers instead of copying them,
// and an edit of the tree after reading leaves the entries as they were read.
TEST(ParseMcpJsonText, ServerValuesShareTheTreeAndStayAsReadAfterAnEdit) {
  McpJsonDocument document = parse_mcp_json_text(R"({"mcpServers":{"a":{"command":"p","args":["x"]},"b":5}})");
  ASSERT_EQ(document.entries.size(), 2u);
  const OrderedJson& servers = *std::as_const(document.tree).find("mcpServers");
  // Equal addresses prove that the entry and the tree use one container. Both sides are read
  // through const access, since a mutable access must part shared containers before a write.
  EXPECT_EQ(&std::as_const(document.entries[0].raw).members(), &servers.members()[0].value.members());
  // Taken before the edits, so the later comparison shows whether they reached the entry.
  const std::string read = mcp_json_text(document.entries[0].raw);

  // The edit lies several levels deep, so every container on the way to `args` has to be parted
  // from the entry's, not just the outermost.
  document.tree.find("mcpServers")->find("a")->find("args")->elements().push_back(OrderedJson::string("y"));
  document.tree.find("mcpServers")->set("b", OrderedJson::number("6"));
  EXPECT_EQ(mcp_json_text(document.entries[0].raw), read);
  // `b` was replaced in the tree by 6, and its entry still holds the 5 that was read.
  EXPECT_EQ(document.entries[1].raw, OrderedJson::number("5"));
  EXPECT_EQ(mcp_json_text(document.tree),
            "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"p\",\n      \"args\": [\n        \"x\",\n"
            "        \"y\"\n      ]\n    },\n    \"b\": 6\n  }\n}\n");
}

TEST(ReadMcpJson, MissingUnreadableAndOversizedFiles) {
  zelto::testing::TempFolder folder;
  // A missing file is no error, and neither is a missing folder around it: both mean that there
  // are no servers.
  EXPECT_EQ(read_mcp_json(folder.path() / "mcp.json").error, std::nullopt);
  EXPECT_EQ(read_mcp_json(folder.path() / "no-folder" / "mcp.json").error, std::nullopt);
  std::filesystem::create_directories(folder.path() / "dir" / "mcp.json");
  EXPECT_EQ(read_mcp_json(folder.path() / "dir" / "mcp.json").error, "mcp.json cannot be read: it is not a regular file.");
  const auto big = folder.path() / "big.json";
  // One byte over the limit. White space alone would parse as an empty document without an error,
  // so the error can come only from the size.
  std::ofstream(big) << std::string(max_mcp_json_bytes + 1, ' ');
  EXPECT_EQ(read_mcp_json(big).error, "mcp.json cannot be read: it is larger than 8388608 bytes.");
  const auto fifo = folder.path() / "fifo.json";
  // A plain open of a fifo for reading waits until someone writes to it. The read has to refuse it
  // without such a wait, or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_mcp_json(fifo).error, "mcp.json cannot be read: it is not a regular file.");
  // Root may read a file whatever its mode is, so the refusal can be seen only as another user.
  if (::geteuid() != 0) {
    const auto locked = folder.path() / "locked.json";
    std::ofstream(locked) << "{}";
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(read_mcp_json(locked).error, "mcp.json cannot be read: Permission denied.");
  }
  const auto good = folder.path() / "good.json";
  std::ofstream(good) << R"({"mcpServers":{"s":{"command":"x"}}})";
  EXPECT_EQ(read_mcp_json(good).entries.size(), 1u);
}

TEST(ServerEntry, EnabledAndProblems) {
  struct Case {
    const char* name;
    const char* entry;
    bool enabled;
    std::optional<std::string> problem;
  };
  // Being enabled and having a problem are told apart: a broken entry can be off as well, and a
  // value that is not an object counts as on. Either key turns a server off, so `disabled: false`
  // does not outweigh `enabled: false`.
  const Case cases[] = {
      {"valid", R"({"command":"p"})", true, std::nullopt},
      {"valid off", R"({"command":"p","enabled":false})", false, std::nullopt},
      {"broken off", R"({"disabled":true})", false, "Give the server a command to run or a URL to connect to."},
      {"broken enabled false", R"({"enabled":false,"type":7})", false, "type is a string."},
      {"broken disabled false wins nothing", R"({"disabled":false,"enabled":false})", false,
       "Give the server a command to run or a URL to connect to."},
      {"not an object", "3", true, "A server is a JSON object."},
  };
  for (const Case& c : cases) {
    const McpServerEntry entry = server_entry_from_json("s", *parse_ordered_json(c.entry));
    EXPECT_EQ(is_server_enabled(entry), c.enabled) << c.name;
    EXPECT_EQ(server_entry_problem(entry), c.problem) << c.name;
  }
  McpServerEntry off = server_entry_from_json("Off", *parse_ordered_json(R"({"command":"p","disabled":true})"));
  // Without a value, the reason comes from the entry. A value that is there is returned even
  // though the server is off, and a problem takes precedence over being turned off.
  EXPECT_EQ(value_or_server_reason<int>(std::nullopt, off, "Off").error().message(), "Off is turned off.");
  EXPECT_EQ(*value_or_server_reason<int>(3, off, "Off"), 3);
  off.problem = "Another server in mcp.json has the id off. Rename one of them.";
  EXPECT_EQ(value_or_server_reason<int>(std::nullopt, off, "Off").error().message(), *off.problem);
}

TEST(ServerPluginRecord, FromEntries) {
  struct Case {
    const char* name;
    const char* entry;
    std::optional<std::string> description;  // none: no record
    std::string icon;
  };
  // A local server is described by the last part of its command, so `./bin/srv` gives srv.
  // `tools/` has nothing after its slash and is shown whole. A remote one is described by its host
  // in lower case without the port, and a URL made of a variable names no host. The entry's own
  // description wins, with its outer spaces removed.
  const Case cases[] = {
      {"disabled", R"({"command":"p","disabled":true})", std::nullopt, ""},
      {"invalid", R"({"type":"stdio"})", std::nullopt, ""},
      {"stdio", R"({"command":"./bin/srv"})", "Local MCP server · srv", "terminal"},
      {"bare command", R"({"command":"npx"})", "Local MCP server · npx", "terminal"},
      {"trailing slash", R"({"command":"tools/"})", "Local MCP server · tools/", "terminal"},
      {"http with port", R"({"url":"https://Host.Example:8443/mcp"})", "Remote MCP server · host.example", "globe"},
      {"variable url", R"({"url":"${URL}"})", "Remote MCP server", "globe"},
      {"own description", R"({"url":"https://h","description":" Mine "})", "Mine", "globe"},
  };
  for (const Case& c : cases) {
    const std::optional<plugins::Installed> record = installed_from_mcp_json_entry(server_entry_from_json("S", *parse_ordered_json(c.entry)));
    ASSERT_EQ(record.has_value(), c.description.has_value()) << c.name;
    // Entries that are turned off or broken give no record, so there is nothing further to
    // compare.
    if (!record) continue;
    EXPECT_EQ(record->manifest.description, *c.description) << c.name;
    EXPECT_EQ(record->manifest.icon, c.icon) << c.name;
    EXPECT_EQ(record->source, "mcp.json");
    EXPECT_EQ(record->installed_at, 0);
    EXPECT_TRUE(record->variables.empty());
    // The id is the name in lower case, while the manifest's name keeps its spelling: `S` gives
    // the id s.
    EXPECT_EQ(record->manifest.id, "s");
    EXPECT_EQ(record->manifest.name, "S");
    EXPECT_EQ(record->manifest.servers.size(), 1u);
    // The record's single server always has the key `mcp`, whatever name the entry has in the
    // file.
    EXPECT_TRUE(record->manifest.servers.contains("mcp")) << c.name;
  }
  McpServerEntry with_problem = server_entry_from_json("s", *parse_ordered_json(R"({"command":"p"})"));
  // The entry itself is valid. A problem set from outside, such as an id that is taken, is enough
  // to withhold the record.
  with_problem.problem = "taken";
  EXPECT_FALSE(installed_from_mcp_json_entry(with_problem).has_value());
}

TEST(ServerPluginRecord, ServerSpecs) {
  // `env` and `environment` are merged, and `environment` wins for a name in both: B is 1 in the
  // first and 3 in the second, so the spec gets 3. The exposure `hidden` becomes a tool rule with
  // the flag true.
  const std::optional<plugins::Installed> stdio = installed_from_mcp_json_entry(server_entry_from_json(
      "s", *parse_ordered_json(R"({"command":"p","args":["a"],"env":{"B":"1","A":"2"},"environment":{"B":"3"},"cwd":"/w","timeout":5,"toolExposure":{"x":"hidden"}})")));
  ASSERT_TRUE(stdio);
  EXPECT_EQ(stdio->manifest.servers.at("mcp"),
            plugins::ServerSpec(plugins::StdioServer{"p", {"a"}, {{"A", "2"}, {"B", "3"}}, "/w", 5}));
  EXPECT_EQ(stdio->manifest.tools.exposure, (std::vector<plugins::ToolRule>{{"x", true}}));

  const std::optional<plugins::Installed> http = installed_from_mcp_json_entry(
      server_entry_from_json("s", *parse_ordered_json(R"({"url":"https://h","headers":{"Z":"1","Y":"2"},"oauth":{"clientId":"c"}})")));
  ASSERT_TRUE(http);
  plugins::OauthSignIn expected;
  expected.client_id = "c";
  // The sign-in read from mcp.json is marked optional, though the entry gives only a client id.
  expected.optional = true;
  EXPECT_EQ(http->manifest.servers.at("mcp"),
            plugins::ServerSpec(plugins::HttpServer{"https://h", {{"Y", "2"}, {"Z", "1"}}, plugins::AuthSpec(expected), std::nullopt}));
  const std::optional<plugins::Installed> bearer = installed_from_mcp_json_entry(
      server_entry_from_json("s", *parse_ordered_json(R"({"url":"https://h","headers":{"Authorization":"Bearer t"}})")));
  // With an Authorization header of its own, the server gets no sign-in at all.
  EXPECT_EQ(std::get<plugins::HttpServer>(bearer->manifest.servers.at("mcp")).auth, std::nullopt);
}

TEST(SameServerEntries, ComparesEverythingButProblems) {
  const McpJsonDocument a = parse_mcp_json_text(R"({"mcpServers":{"s":{"command":"p"}}})");
  McpJsonDocument b = parse_mcp_json_text(R"({"mcpServers":{"s":{"command":"p"}}})");
  // Only one side has a problem, and the entries still count as the same.
  b.entries[0].problem = "x";
  EXPECT_TRUE(same_server_entries(a.entries, b.entries));
  // A key that the settings do not need, like `x`, also counts as a difference, as do another name
  // and another number of entries.
  EXPECT_FALSE(same_server_entries(a.entries, parse_mcp_json_text(R"({"mcpServers":{"s":{"command":"p","x":1}}})").entries));
  EXPECT_FALSE(same_server_entries(a.entries, parse_mcp_json_text(R"({"mcpServers":{"t":{"command":"p"}}})").entries));
  EXPECT_FALSE(same_server_entries(a.entries, {}));
}

}  // namespace
}  // namespace zelto::mcp_json
