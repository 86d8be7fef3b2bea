// The host a turn makes from the installed plugins and their saved
// catalogs, and its answers to the sandbox: namespace texts,
// describeNamespace, searchTools and describeTool, connecting a plugin
// only when the host knows none of its tools.
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/src/tools/coding_tools.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/mcp_tools/plugin_namespaces.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_search.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/script_host_fixture.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::ScriptHostFixture;

// Builds a server's catalog entry by hand, so a test has known tools without running a server.
// Instructions left out stay unset, as for the main server of notes.
plugins::SavedServer saved(std::vector<json::Value> tools, std::optional<std::string> instructions = std::nullopt) {
  plugins::SavedServer server;
  server.tools = std::move(tools);
  server.instructions = std::move(instructions);
  return server;
}

// Keeps the order of the entries, because the search test compares ranking as well as content. The
// names become strings of their own, so they outlive the entries.
std::vector<std::string> names_of(const std::vector<codemode::ToolEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.emplace_back(entry.tool->name());
  return names;
}

// "my-plugin" with servers a and b in its catalog, "notes" with one, and
// "blank" with none; nothing can start.
struct Catalogued : ScriptHostFixture {
  // Each reference from install is filled in before the next install call. Tools and instructions
  // reach the host through the written catalogs, as the servers here are made to fail.
  Catalogued() {
    plugins::Installed& mine = install("my-plugin");
    mine.manifest.name = "My Plugin";
    // Blank lines, indentation, trailing spaces and a carriage return surround the first line with
    // text. The namespace text must keep just "Reads files." and drop "More.".
    mine.manifest.description = "\n\n  Reads files.  \r\nMore.";
    // Two servers in one plugin let the tests check that both tool lists and both instructions are
    // gathered, a before b.
    mine.manifest.servers = {{"a", failing_server()}, {"b", failing_server()}};
    write_catalog("my-plugin", plugins::SavedCatalog{{{"a", saved({tool("read_file", "Read a file")}, "Use a.")},
                                                      {"b", saved({tool("write_file", "Write a file")}, "Use b.")}}});
    plugins::Installed& notes = install("notes");
    notes.manifest.servers = {{"main", failing_server()}};
    write_catalog("notes", plugins::SavedCatalog{{{"main", saved({tool("find", "Find notes"),
                                                                  tool("read_note", "Read a note file")})}}});
    // This plugin has a server but no write_catalog call, so nothing is known of its tools.
    plugins::Installed& blank = install("blank");
    blank.manifest.servers = {{"main", failing_server()}};
  }
};

TEST(ScriptToolHost, NamespacesComeFromTheInstalledPluginsAndTheirCatalogs) {
  Catalogued f;
  // 1100 characters exceed the 1024 that a namespace text shows of the instructions, so 76 are cut
  // and the closing hint appears.
  const std::string long_instructions = std::string(1100, 'x');
  // This replaces the catalog that the fixture wrote for notes. Its read_note tool is gone, which
  // is why the script names below have only notes__find.
  f.write_catalog("notes", plugins::SavedCatalog{{{"main", saved({f.tool("find")}, long_instructions)}}});
  plugins::Installed& unset = f.install("unset");
  // Neither variable is given a value, which puts the "Not set up yet" line into this plugin's
  // text.
  unset.manifest.variables = {{"A", "", false, true}, {"B", "", false, true}};
  // A catalog that does not parse gives its plugin no entries.
  std::filesystem::create_directories(f.f().home() / "plugins" / "blank");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the host reads the catalogs.
  std::ofstream(f.f().home() / "plugins" / "blank" / "catalog.json") << "{\"servers\": [";
  auto host = f.described();

  // The detail is taken from the status rules themselves, under the plugin lock. The test thus
  // fixes the sentence around it and leaves its wording to those rules.
  const auto status = installed::with_plugin_lock(f.live.app(), [&](const installed::PluginState& state) {
    return installed::installed_plugin_status(state, "unset");
  });
  // The order is that of the install calls, not of the alphabet: blank comes after notes. In these
  // short texts each server's instructions get a line of their own.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"my-plugin", "My Plugin: Reads files.\nServer instructions: Use a.\nServer instructions: Use b."},
      {"notes", "Plugin notes\nServer instructions: " + std::string(1024, 'x') +
                    "… (describeNamespace(\"notes\") has the rest)"},
      {"blank", "Plugin blank"},
      {"unset", "Plugin unset\nNot set up yet (" + status->detail +
                    "): the user sets it up in the plugin's settings."},
  };
  const std::vector<codemode::NamespaceInfo> namespaces = host->namespaces();
  // This stops the test on a wrong count, since the loop below indexes namespaces by the length of
  // expected.
  ASSERT_EQ(namespaces.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(namespaces[i].name, expected[i].first);
    EXPECT_EQ(namespaces[i].description, expected[i].second);
  }
  // The hyphen of "my-plugin" becomes an underscore in script names, while the namespace keeps the
  // plugin id as it is. Blank and unset add no names.
  EXPECT_EQ(ScriptHostFixture::script_names(*host),
            (std::vector<std::string>{"my_plugin__read_file", "my_plugin__write_file", "notes__find"}));
  // Making the host and its texts must work from saved data alone, without starting a server.
  EXPECT_TRUE(f.live.starts().empty());

  // The same plugins and catalogs give the same bytes.
  auto again = f.described();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(again->namespaces()[i].description, namespaces[i].description);
  }
  EXPECT_EQ(find_script_tool(*again, "notes__find")->schema_text, find_script_tool(*host, "notes__find")->schema_text);
}

// Covers three sources of an answer: a saved catalog, a plugin installed after the host was made,
// and a plugin that has to be connected to learn its tools.
TEST(ScriptToolHost, DescribeNamespaceJoinsInstructionsAndListsTools) {
  Catalogued f;
  plugins::Installed& live = f.install("live");
  // No catalog is written for this plugin, so its tool and instructions can come only from the
  // running server.
  live.manifest.servers = {{"main", f.scripted_server("instructions")}};
  auto host = f.described();
  // Installing after described() checks that the lookup reads the current plugins and not just
  // those the host started with.
  f.install("late");
  auto run = [&](std::string name) {
    return f.live.runtime().block_on(host->describe_namespace(std::move(name), CancellationToken{}));
  };

  // Scripts may use the plugin id or its form with underscores. Both must lead to the same plugin,
  // and the answer carries the id.
  for (const std::string name : {"my-plugin", "my_plugin"}) {
    auto described = run(name);
    ASSERT_TRUE(described.has_value()) << name;
    EXPECT_EQ(described->name, "my-plugin");
    EXPECT_EQ(described->description, "My Plugin: Reads files.");
    // Here the instructions of both servers are joined by an empty line, without the "Server
    // instructions:" label of the namespace texts.
    EXPECT_EQ(described->instructions, "Use a.\n\nUse b.");
    EXPECT_EQ(described->tools, (std::vector<std::string>{"my_plugin__read_file", "my_plugin__write_file"}));
  }
  EXPECT_TRUE(f.live.starts().empty());

  auto late = run("late");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->description, "Plugin late") << "installed after the host was made";
  EXPECT_TRUE(late->tools.empty());
  EXPECT_EQ(run("nope"), std::nullopt);

  // A plugin with no catalogued tool is connected first.
  auto connected = run("live");
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ(connected->tools, std::vector<std::string>{"live__echo"});
  EXPECT_EQ(connected->instructions, "Use the echo tool.");
  // The one start belongs to live; looking up late and nope before it must not add any.
  EXPECT_EQ(f.live.starts().size(), 1u);
}

TEST(ScriptToolHost, SearchErrorsConnectNothing) {
  Catalogued f;
  auto host = f.described();
  // A query of spaces alone is refused just as an empty one would be.
  auto blank = f.live.runtime().block_on(host->search("   ", std::nullopt, 8, CancellationToken{}));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "searchTools() needs a non-empty query");
  // An unknown namespace is an error in a search, whereas describe_namespace answers it with no
  // value.
  auto unknown = f.live.runtime().block_on(host->search("find", std::string("nope"), 8, CancellationToken{}));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "No plugin \"nope\" is installed on this Runner");
}

TEST(ScriptToolHost, SearchScopesByNamespaceAndCutsAtTheLimit) {
  Catalogued f;
  auto host = f.described();
  // A failed search records a test failure and then gives an empty list, so the result is not
  // dereferenced. The blank plugin, whose server cannot start, must not turn a search over all
  // plugins into an error.
  auto search = [&](std::string query, std::optional<std::string> namespace_name, std::uint64_t limit) {
    auto found = f.live.runtime().block_on(host->search(std::move(query), std::move(namespace_name), limit, {}));
    EXPECT_TRUE(found.ok());
    for (const auto& entry : found.ok() ? *found : std::vector<codemode::ToolEntry>{}) {
      EXPECT_EQ(entry.kind, codemode::ToolKind::listed);
    }
    return found.ok() ? names_of(*found) : std::vector<std::string>{};
  };
  // The tool read_file has both words in its name, read_note has them in its description, and
  // write_file matches only "file". The tool notes__find has neither word and is left out.
  EXPECT_EQ(search("read file", std::nullopt, 8),
            (std::vector<std::string>{"my_plugin__read_file", "notes__read_note", "my_plugin__write_file"}));
  // The limit applies after ranking, so a limit of 1 keeps the best hit.
  EXPECT_EQ(search("read file", std::nullopt, 1), std::vector<std::string>{"my_plugin__read_file"});
  EXPECT_EQ(search("read file", std::string("my_plugin"), 8),
            (std::vector<std::string>{"my_plugin__read_file", "my_plugin__write_file"}));
}

// Follows one lookup through its stages: built-in tools, catalogued tools, then a connection to
// the plugin named before the "__".
TEST(ScriptToolHost, DescribeToolFindsBuiltInsCataloguedToolsAndConnectsByPrefix) {
  Catalogued f;
  plugins::Installed& live = f.install("live");
  live.manifest.servers = {{"main", f.scripted_server("")}};
  const std::string folder = f.f().home().string();
  // The coding tools are handed to the host as its own, so "read" resolves without a plugin and
  // has no namespace.
  auto host = f.described(tools::coding_tools(folder, tools::new_bash_tool(folder)));
  auto describe = [&](std::string name) {
    return f.live.runtime().block_on(host->find_tool(std::move(name), CancellationToken{}));
  };

  auto read = describe("read");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->kind, codemode::ToolKind::own);
  EXPECT_EQ(read->namespace_name, std::nullopt);
  auto catalogued = describe("notes__find");
  ASSERT_TRUE(catalogued.has_value());
  EXPECT_EQ(catalogued->namespace_name, "notes");

  EXPECT_EQ(describe("echo"), std::nullopt);
  EXPECT_TRUE(f.live.starts().empty()) << "a name without \"__\" connects nothing";
  // The prefix has the right form but names no installed plugin, so there is nothing to connect.
  EXPECT_EQ(describe("nobody__echo"), std::nullopt);

  auto connected = describe("live__echo");
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ(connected->tool->name(), "live__echo");
  // The host already knows a tool of live by now, so a missing name is answered without a second
  // start.
  EXPECT_EQ(describe("live__missing"), std::nullopt);
  EXPECT_EQ(f.live.starts().size(), 1u) << "connected once";
}

}  // namespace
}  // namespace zelto::mcp_tools
