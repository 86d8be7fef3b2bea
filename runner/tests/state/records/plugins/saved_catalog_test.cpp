// Saved server catalogs: forms, faults, and a tool list recorded from a
// real MCP server kept member for member.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/plugins/saved_catalog.hpp"
#include "runner/tests/support/record_forms.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::plugins {
namespace {

using namespace zelto::testing;

TEST(SavedServerRecord, Forms) {
  // The text order is instructions, tools, resources. Tools is written even when empty; resources
  // is written only when true, and instructions is dropped for null but kept for "". A tool is
  // held as a whole object, so unknown members and a null title survive. Its members are sorted by
  // name at every depth even in the text form, which turns {"b":1,"a":[2.5]} into
  // {"a":[2.5],"b":1}.
  const FormCase cases[] = {
      {"empty", "{}", R"({"tools":[]})", R"({"tools":[]})"},
      {"null instructions, no resources", R"({"instructions":null,"resources":false})", R"({"tools":[]})",
       R"({"tools":[]})"},
      {"empty instructions kept, resources", R"({"resources":true,"instructions":""})",
       R"({"instructions":"","tools":[],"resources":true})", R"({"instructions":"","resources":true,"tools":[]})"},
      {"a tool keeps every member",
       R"({"tools":[{"name":"echo","inputSchema":{"type":"object"},"title":null,"x-extra":{"b":1,"a":[2.5]}}]})",
       R"({"tools":[{"inputSchema":{"type":"object"},"name":"echo","title":null,"x-extra":{"a":[2.5],"b":1}}]})",
       R"({"tools":[{"inputSchema":{"type":"object"},"name":"echo","title":null,"x-extra":{"a":[2.5],"b":1}}]})"},
      {"an array", R"(["i",[{"name":"t","inputSchema":{}}],true])",
       R"({"instructions":"i","tools":[{"inputSchema":{},"name":"t"}],"resources":true})",
       R"({"instructions":"i","resources":true,"tools":[{"inputSchema":{},"name":"t"}]})"},
  };
  expect_forms<SavedServer>(cases);

  // Although a tool is kept as given, it is checked while reading: name must be a string and
  // inputSchema an object, and both must be present. A repeated name inside a tool is a fault in
  // text, like a repeated member of the server itself.
  const ReadCase faults[] = {
      {"tools twice", R"({"tools":[],"tools":[]})", "", "duplicate field `tools`", text_only},
      {"a tool as text", R"({"tools":["echo"]})", "", "invalid type: string \"echo\", expected struct Tool"},
      {"a tool without name", R"({"tools":[{"inputSchema":{}}]})", "", "missing field `name`"},
      {"a tool without schema", R"({"tools":[{"name":"t"}]})", "", "missing field `inputSchema`"},
      {"a number as name", R"({"tools":[{"name":5,"inputSchema":{}}]})", "",
       "invalid type: integer `5`, expected a string"},
      {"a null schema", R"({"tools":[{"name":"t","inputSchema":null}]})", "", "invalid type: null, expected a map"},
      {"a tool's name twice", R"({"tools":[{"name":"t","inputSchema":{},"name":"u"}]})", "",
       "duplicate field `name`", text_only},
      {"resources as text", R"({"resources":"yes"})", "", "invalid type: string \"yes\", expected a boolean"},
      {"tools null", R"({"tools":null})", "", "invalid type: null, expected a sequence"},
      {"a number", "1", "", "invalid type: integer `1`, expected struct SavedServer"},
  };
  expect_toolkit_reads<SavedServer>(faults);
}

TEST(SavedCatalogRecord, Forms) {
  // The later entry for a repeated server replaces the earlier one whole and is not merged with
  // it: web ends with its instructions and without the resources flag from the first entry. The
  // empty entry api still gains its tools list when written.
  const FormCase cases[] = {
      {"empty", "{}", R"({"servers":{}})", R"({"servers":{}})"},
      {"servers in reverse order, one name twice",
       R"({"servers":{"web":{"resources":true},"api":{},"web":{"instructions":"later"}}})",
       R"({"servers":{"api":{"tools":[]},"web":{"instructions":"later","tools":[]}}})",
       R"({"servers":{"api":{"tools":[]},"web":{"instructions":"later","tools":[]}}})"},
  };
  expect_forms<SavedCatalog>(cases);

  // A repeated servers member is a fault, whereas a repeated name inside that map, as in the case
  // above, is not: record members must be unique, map keys may recur.
  const ReadCase faults[] = {
      {"servers twice", R"({"servers":{},"servers":{}})", "", "duplicate field `servers`", text_only},
      {"servers as a list", R"({"servers":[]})", "", "invalid type: sequence, expected a map"},
      {"a bad server", R"({"servers":{"s":{"tools":[{}]}}})", "", "missing field `name`"},
      {"null", "null", "", "invalid type: null, expected struct SavedCatalog"},
  };
  expect_toolkit_reads<SavedCatalog>(faults);
}

// A file that cannot be opened gives an empty string and no error, so the caller must check for
// that before parsing. Binary mode keeps line endings as they are on disk.
std::string read_fixture(const std::string& name) {
  std::ifstream file(testing::source_path("runner/tests/state/records/plugins/fixtures") / name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A tools/list answer recorded once from @modelcontextprotocol/server-
// everything (record_tools_list.mjs beside it).
TEST(SavedCatalogRecord, RecordedToolListReadsAndWritesBackEqual) {
  const std::string answer = read_fixture("everything_tools_list.json");
  ASSERT_FALSE(answer.empty()) << "the fixture is missing";
  const auto listed = json::parse(answer);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  const json::Value* tools = listed->find("tools");
  // The null and array checks must come first, since the size is read through the pointer. Asking
  // for more than five tools keeps a cut-down fixture from passing, and makes the look at the
  // first tool further down valid.
  ASSERT_TRUE(tools && tools->is_array() && tools->as_array().size() > 5);

  // Members are set in the order the record writes them, instructions before tools. Resources is
  // left out because its default, false, is not written; adding it would make the later text
  // comparison fail.
  json::Object server;
  server.set("instructions", json::Value("Use echo to test."));
  server.set("tools", *tools);
  json::Object servers;
  servers.set("everything", json::Value(std::move(server)));
  json::Object catalog_value;
  catalog_value.set("servers", json::Value(std::move(servers)));
  // The catalog value is copied here, not moved like the objects above, because it is compared
  // again after the round trip.
  const std::string catalog_text = json::write_pretty(json::Value(catalog_value));

  const auto catalog = read_saved_catalog(catalog_text);
  ASSERT_TRUE(catalog.ok()) << catalog.error().message();
  const SavedServer& saved = catalog->servers.at("everything");
  // The sizes are asserted first so that a lost or added tool stops the test with two numbers,
  // before the full comparison of every tool.
  ASSERT_EQ(saved.tools.size(), tools->as_array().size());
  EXPECT_EQ(saved.tools, tools->as_array());
  // A tool without an output schema does not gain one.
  EXPECT_EQ(saved.tools[0].find("outputSchema"), nullptr);

  const std::string written = serialize_saved_catalog(*catalog);
  // Its members stand in declaration order, which here is name order too.
  EXPECT_EQ(written, catalog_text);
  // Parsing the written text and comparing values checks the contents without regard to layout.
  // The two checks after it confirm that reading the text again, and going through the value form,
  // both give an equal record.
  const auto written_value = json::parse(written);
  ASSERT_TRUE(written_value.ok());
  EXPECT_EQ(*written_value, json::Value(catalog_value));
  EXPECT_EQ(read_saved_catalog(written).value(), *catalog);
  EXPECT_EQ(json::from_value<SavedCatalog>(json::to_value(*catalog)).value(), *catalog);
}

}  // namespace
}  // namespace zelto::plugins
