// The script host's catalogue with no server running: script names and
// their suffixes, what an entry keeps of a listed tool, the tool list the
// sandbox gets, and the lookups of turns and of the permission hook.
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"

#include <gtest/gtest.h>

#include "agent/src/tools/coding_tools.hpp"
#include "base/src/json/parse.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/tests/support/script_host_fixture.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::ScriptHostFixture;

TEST(ScriptToolCatalogue, ScriptNames) {
  struct Case {
    std::string plugin, tool, expected;
  } cases[] = {
      {"my-plugin", "get.file", "my_plugin__get_file"},
      {"p", "é日x", "p____x"},
      {"p", std::string(70, 'a'), "p__" + std::string(61, 'a')},
      {"", "", "__"},
  };
  for (const Case& c : cases) EXPECT_EQ(script_tool_name(c.plugin, c.tool), c.expected) << c.tool;
}

TEST(ScriptToolCatalogue, TakenNamesGetSuffixesAndKeepThemWhenRegisteredAgain) {
  ScriptHostFixture f;
  const plugins::Installed& plugin = f.install("p");
  auto host = f.host();
  const std::string long_a = std::string(70, 'a');
  // Two kinds of clash in one listing: the three long names differ only after the cut, and "a.b"
  // and "a-b" both turn into "p__a_b".
  register_server_tools(*host, plugin, "main", std::nullopt,
                        {f.tool(long_a + "1"), f.tool(long_a + "2"), f.tool(long_a + "3"), f.tool("a.b"), f.tool("a-b")},
                        false);
  // This name already has the full 64 characters, so a suffix takes the place of its end: 62
  // characters and "_2" make 64 again.
  const std::string cut = "p__" + std::string(61, 'a');
  // In byte order, "_" before "a".
  EXPECT_EQ(f.script_names(*host), (std::vector<std::string>{"p__a_b", "p__a_b_2", cut.substr(0, 62) + "_2",
                                                               cut.substr(0, 62) + "_3", cut}));
  EXPECT_EQ(find_script_tool(*host, "p__a_b")->tool_name, "a.b") << "the tool listed first keeps the plain name";

  // Listed again in another order, with the plain name's tool gone: every
  // tool keeps the name scripts may already use.
  register_server_tools(*host, plugin, "main", std::nullopt, {f.tool("a-b"), f.tool(long_a + "3")}, false);
  // "a-b" is now listed first and nothing else claims "p__a_b", yet it stays at "_2". A known tool
  // has to be matched to its entry before a new name is picked.
  EXPECT_EQ(find_script_tool(*host, "p__a_b_2")->tool_name, "a-b");
  EXPECT_EQ(find_script_tool(*host, cut.substr(0, 62) + "_3")->tool_name, long_a + "3");
  EXPECT_EQ(f.script_names(*host).size(), 5u) << "entries are never removed";
}

TEST(ScriptToolCatalogue, EntriesKeepCutTextsAndToolsKeepTheWholeDescription) {
  ScriptHostFixture f;
  plugins::Installed& plugin = f.install("p");
  // The patterns are matched against the tool's own name, "secret_key", and not against the script
  // name "p__secret_key".
  plugin.manifest.tools.hide = {"secret_*"};
  plugin.manifest.tools.readonly = {"get_*"};
  auto host = f.host();

  // Byte 2048 falls inside "é" (bytes 2047 and 2048).
  const std::string long_description = std::string(2047, 'd') + "é" + std::string(951, 'e');
  ASSERT_EQ(long_description.size(), 3000u);
  // A schema text well over the 4096 bytes an entry keeps, so that the cut shows.
  json::Value big_schema = json::Object{{"type", "object"}, {"description", std::string(5000, 's')}};
  json::Value described = f.tool("described", long_description);
  described.as_object().set("inputSchema", big_schema);
  // The name does not match "get_*", so only the server's own readOnlyHint can make this tool
  // read-only.
  json::Value annotated = f.tool("write_marked");
  annotated.as_object().set("annotations", json::Object{{"readOnlyHint", true}});
  // The description is blank but not empty, which must count as none, so that the title takes its
  // place.
  json::Value titled = f.tool("titled", "   ");
  titled.as_object().set("title", "  The Title ");
  const std::string instructions = "  " + std::string(3000, 'i') + "  ";
  register_server_tools(*host, plugin, "main", instructions,
                        {described, f.tool("secret_key"), f.tool("get_thing"), annotated, titled, f.tool("bare", "")},
                        true);

  EXPECT_EQ(f.script_names(*host),
            (std::vector<std::string>{"p__bare", "p__described", "p__get_thing", "p__list_mcp_resource_templates",
                                      "p__list_mcp_resources", "p__read_mcp_resource", "p__titled",
                                      "p__write_marked"}))
      << "the hidden tool has no entry; the resource tools are there";
  EXPECT_EQ(find_mcp_tool_entry(*host, "p__secret_key"), nullptr);

  auto entry = find_script_tool(*host, "p__described");
  ASSERT_NE(entry, nullptr);
  // A cut at 2048 bytes would keep the first half of "é", so it steps back to the 2047 bytes
  // before it.
  EXPECT_EQ(entry->description, std::string(2047, 'd'));
  // Only the entry's copy is shortened. The tool behind it keeps all 3000 bytes.
  EXPECT_EQ(entry->tool->description(), long_description);
  // The cut falls inside the long string, so a schema text of this size is no longer valid JSON
  // and is good for reading only.
  EXPECT_EQ(entry->schema_text.size(), 4096u);
  EXPECT_EQ(entry->schema_text.substr(0, 19), R"({"description":"sss)") << "keys in byte order, no spaces";
  // The entry keeps the two leading spaces and 2046 "i" of the text as sent, while the catalogue's
  // map, checked further down, holds all 3000 "i" without the spaces.
  EXPECT_EQ(entry->instructions, instructions.substr(0, 2048)) << "untrimmed, cut";
  EXPECT_EQ(entry->server_name, "main");
  EXPECT_EQ(entry->plugin_name, "Plugin p");

  // The title is used as it was sent, spaces included. With neither description nor title, the
  // text is made from the plugin's display name and the tool's name.
  EXPECT_EQ(find_script_tool(*host, "p__titled")->description, "  The Title ");
  EXPECT_EQ(find_script_tool(*host, "p__bare")->description, "Plugin p tool bare");
  EXPECT_EQ(find_script_tool(*host, "p__bare")->schema_text, R"({"type":"object"})");

  struct ReadOnly {
    std::string name;
    bool read_only;
  } modes[] = {{"p__get_thing", true},   {"p__write_marked", true},         {"p__bare", false},
               {"p__described", false}, {"p__list_mcp_resources", true}, {"p__read_mcp_resource", true}};
  // Either source is enough for read-only: the manifest's pattern for "get_thing", the server's
  // hint for "write_marked". The resource tools are read-only without either, and a tool with no
  // sign of it counts as writing.
  for (const ReadOnly& m : modes) {
    auto tool = find_mcp_tool_entry(*host, m.name);
    ASSERT_NE(tool, nullptr) << m.name;
    EXPECT_EQ(tool->read_only(), m.read_only) << m.name;
  }

  const ScriptCatalogue copy = host->catalogue().copy();
  EXPECT_EQ(copy.instructions.at({"p", "main"}), std::string(3000, 'i')) << "the map keeps the trimmed text";
  // Registering with an empty tool list still updates the server's instructions, so blank text
  // removes what the earlier call stored.
  register_server_tools(*host, plugin, "main", std::string(" \n "), {}, false);
  EXPECT_TRUE(host->catalogue().copy().instructions.empty()) << "blank instructions are dropped";
}

TEST(ScriptToolCatalogue, ToolsListBuiltInsFirstThenTheCatalogueByName) {
  ScriptHostFixture f;
  const plugins::Installed& zed = f.install("zed");
  // An id that starts with a digit gives script names that are not valid identifiers, which the
  // lookups at the end need.
  const plugins::Installed& calc = f.install("1calc");
  std::vector<std::shared_ptr<const agent::Tool>> built_in = tools::coding_tools(f.f().home().string(), tools::new_bash_tool(f.f().home().string()));
  auto host = f.host(built_in);
  // The registration order, "zed" before "1calc" and "b" before "a", is the reverse of the
  // expected one, so only sorting by name can give the list below.
  register_server_tools(*host, zed, "main", std::nullopt, {f.tool("b"), f.tool("a")}, false);
  register_server_tools(*host, calc, "main", std::nullopt, {f.tool("add")}, false);

  const std::vector<codemode::ToolEntry> listed = host->tools();
  ASSERT_EQ(listed.size(), built_in.size() + 3);
  // The built-in tools come first, in the order given and as the very same objects. They are
  // marked as own and have no namespace.
  for (std::size_t i = 0; i < built_in.size(); ++i) {
    EXPECT_EQ(listed[i].tool, built_in[i]);
    EXPECT_EQ(listed[i].kind, codemode::ToolKind::own);
    EXPECT_EQ(listed[i].namespace_name, std::nullopt);
  }
  const std::vector<std::pair<std::string, std::string>> plugin_tools{
      {"1calc__add", "1calc"}, {"zed__a", "zed"}, {"zed__b", "zed"}};
  // The namespace is the plugin's id, "1calc", and not its display name, "Plugin 1calc", which the
  // name lookup further down returns.
  for (std::size_t i = 0; i < plugin_tools.size(); ++i) {
    const codemode::ToolEntry& entry = listed[built_in.size() + i];
    EXPECT_EQ(entry.tool->name(), plugin_tools[i].first);
    EXPECT_EQ(entry.namespace_name, plugin_tools[i].second);
    EXPECT_EQ(entry.kind, codemode::ToolKind::listed);
  }

  // "1calc__add" is no identifier; scripts write it "_calc__add".
  EXPECT_EQ(find_script_tool(*host, "_calc__add")->script_name, "1calc__add");
  // The listed name works as well as the identifier form, and both lead to the same entry.
  EXPECT_EQ(find_script_tool(*host, "1calc__add")->script_name, "1calc__add");
  EXPECT_EQ(plugin_name_of_script_tool(*host, "_calc__add"), std::nullopt) << "exact names only";
  EXPECT_EQ(find_mcp_tool_entry(*host, "_calc__add"), nullptr);
  EXPECT_EQ(plugin_name_of_script_tool(*host, "1calc__add"), "Plugin 1calc");
  EXPECT_NE(find_mcp_tool_entry(*host, "zed__a"), nullptr);
  EXPECT_EQ(plugin_name_of_script_tool(*host, "read"), std::nullopt) << "a built-in tool has no plugin";
}

TEST(ScriptToolCatalogue, SchemaTextsAreWhatPythonWritesCompactWithSortedKeys) {
  ScriptHostFixture f;
  const plugins::Installed& plugin = f.install("p");
  auto host = f.host();
  // The schema gathers what writers tend to differ on: quotes, a backslash, a tab, a control
  // character, an emoji, a slash and an integer beyond 32 bits. The keys of properties test the
  // sorting, since byte order puts "Alpha" before "_x", and "_x" before "b" and "zeta".
  const std::string schema_text =
      R"({"type":"object","properties":{"zeta":{"type":"string","description":"Größe \"quoted\" \\ tab\t ctl\u0001 😀 /"},)"
      R"("Alpha":{"type":"integer","minimum":-3,"maximum":12345678901},"_x":{"enum":[true,false,null,"é"]},)"
      R"("b":{"type":"array","items":{"b2":{},"a1":[]}}},"required":["zeta"]})";
  auto schema = json::parse(schema_text);
  ASSERT_TRUE(schema.ok());
  json::Value listed = f.tool("t");
  listed.as_object().set("inputSchema", *schema);
  register_server_tools(*host, plugin, "main", std::nullopt, {listed}, false);
  // Python reads the same text and writes it with the settings the entry should match. It writes
  // encoded bytes without a line end, so the comparison depends on neither the locale nor a
  // newline.
  auto python = testing::run_python_oracle(
      "import json,sys\n"
      "v=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "sys.stdout.buffer.write(json.dumps(v,separators=(',',':'),sort_keys=True,ensure_ascii=False).encode())\n",
      schema_text);
  ASSERT_TRUE(python.ok()) << python.error().full_text();
  // The texts are compared byte for byte. This works only while the schema stays under the 4096
  // bytes an entry keeps; a longer one would be cut and differ from Python's.
  EXPECT_EQ(find_script_tool(*host, "p__t")->schema_text, *python);
}

TEST(ScriptToolCatalogue, TimeLimitsComeFromTheServersTimeout) {
  ScriptHostFixture f;
  plugins::Installed& plugin = f.install("p");
  plugins::StdioServer zero, slow;
  // A timeout of 0 is set on purpose, next to a server that leaves it unset: both must mean the
  // default of 600 seconds and not a limit of zero.
  zero.timeout = 0;
  slow.timeout = 30;
  plugin.manifest.servers = {{"none", plugins::StdioServer{}}, {"slow", slow}, {"zero", zero}};
  auto host = f.host();
  struct Case {
    std::string server;
    std::chrono::seconds limit;
  } cases[] = {{"none", std::chrono::seconds(600)},
               {"zero", std::chrono::seconds(600)},
               {"slow", std::chrono::seconds(30)},
               {"undeclared", std::chrono::seconds(600)}};
  for (const Case& c : cases) {
    // Each tool carries its server's name, so each case gets an entry of its own. "undeclared" is
    // not in the manifest, and registering for it must still work, with the default limit.
    register_server_tools(*host, plugin, c.server, std::nullopt, {f.tool("t_" + c.server)}, false);
    auto tool = find_mcp_tool_entry(*host, "p__t_" + c.server);
    ASSERT_NE(tool, nullptr) << c.server;
    EXPECT_EQ(tool->time_limit(), c.limit) << c.server;
  }
}

// The permission hook looks for a tool in the live list where the listing
// held it; a name listed twice is found where it is listed first, as a
// walk of the list finds it.
TEST(ScriptToolCatalogue, ToolsKeepWhereTheListingHeldThem) {
  ScriptHostFixture f;
  const plugins::Installed& plugin = f.install("p");
  auto host = f.host();
  // "b" is listed at positions 1 and 3, counted from 0. Its entry has to report 1, so the second
  // listing must not overwrite the position of the first.
  register_server_tools(*host, plugin, "main", std::nullopt, {f.tool("a"), f.tool("b"), f.tool("c"), f.tool("b")},
                        false);
  const std::pair<std::string, std::size_t> expected[] = {{"p__a", 0}, {"p__b", 1}, {"p__c", 2}};
  for (const auto& [name, position] : expected) {
    auto tool = find_mcp_tool_entry(*host, name);
    ASSERT_NE(tool, nullptr) << name;
    EXPECT_EQ(tool->listed_position(), position) << name;
  }
}

}  // namespace
}  // namespace zelto::mcp_tools
