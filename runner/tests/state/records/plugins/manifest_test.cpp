// Plugin manifests: text and value forms, reading faults and the array form.
#include <gtest/gtest.h>

#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/plugins/manifest.hpp"
#include "runner/tests/support/record_forms.hpp"
#include "runner/tests/support/sample_manifests.hpp"

namespace zelto::plugins {
namespace {

using namespace zelto::testing;

// Every member, given out of order.
constexpr std::string_view full_manifest_input =
    R"({"tools":{"readonly":["get_*"]},"skills":[{"name":"Triage","content":"# Triage"}],)"
    R"("variables":[{"name":"TOKEN","secret":true}],)"
    R"("servers":{"web":{"type":"http","url":"https://h/mcp"},"local":{"type":"stdio","command":"gh"}},)"
    R"("tags":["code","git"],"featured":true,"category":"code","author":"Octo","homepage":"https://gh",)"
    R"("icon":"doc.richtext","version":"1","description":"Issues","name":"GitHub","id":"github"})";
// The same members as the input, now in declaration order, with defaults filled in for the nested
// records: args and env for local, headers for web, description and required for the variable, and
// description for the skill. The servers are a map sorted by name, so local comes before web
// although it was given second. Tags keep their given order.
constexpr std::string_view full_manifest_text =
    R"({"id":"github","name":"GitHub","description":"Issues","version":"1","icon":"doc.richtext",)"
    R"("homepage":"https://gh","author":"Octo","category":"code","featured":true,"tags":["code","git"],)"
    R"("servers":{"local":{"type":"stdio","command":"gh","args":[],"env":{}},)"
    R"("web":{"type":"http","url":"https://h/mcp","headers":{}}},)"
    R"("variables":[{"name":"TOKEN","description":"","secret":true,"required":false}],)"
    R"("skills":[{"name":"Triage","description":"","content":"# Triage"}],"tools":{"readonly":["get_*"]}})";
// Sorting by name applies at every depth: inside a server, args comes before command and type
// comes late, while the text form puts type first. Only object members move; lists such as tags
// stay as they were.
constexpr std::string_view full_manifest_value =
    R"({"author":"Octo","category":"code","description":"Issues","featured":true,"homepage":"https://gh",)"
    R"("icon":"doc.richtext","id":"github","name":"GitHub",)"
    R"("servers":{"local":{"args":[],"command":"gh","env":{},"type":"stdio"},)"
    R"("web":{"headers":{},"type":"http","url":"https://h/mcp"}},)"
    R"("skills":[{"content":"# Triage","description":"","name":"Triage"}],"tags":["code","git"],)"
    R"("tools":{"readonly":["get_*"]},"variables":[{"description":"","name":"TOKEN","required":false,"secret":true}],)"
    R"("version":"1"})";

TEST(ManifestRecord, Forms) {
  // Defaults follow two rules. Description, version, icon and servers are written even when empty,
  // while author, category, featured, tags, variables, skills and tools are left out when empty or
  // false. Homepage differs from author: "" is kept and only null or absence drops it. A server
  // name given twice keeps the later entry, so b runs "3". In the array of fourteen, null is the
  // homepage at position 5, the map at position 10 is servers, and the last item is tools, whose
  // second list is hide.
  const FormCase cases[] = {
      {"id and name only", R"({"name":"A","id":"a"})", bare_manifest_text, bare_manifest_value},
      {"every member", full_manifest_input, full_manifest_text, full_manifest_value},
      {"an empty homepage is kept", R"({"id":"a","name":"A","homepage":""})",
       R"({"id":"a","name":"A","description":"","version":"","icon":"","homepage":"","servers":{}})",
       R"({"description":"","homepage":"","icon":"","id":"a","name":"A","servers":{},"version":""})"},
      {"a null homepage is absent", R"({"id":"a","name":"A","homepage":null})", bare_manifest_text, bare_manifest_value},
      {"empty optional members are left out",
       R"({"id":"a","name":"A","featured":false,"tags":[],"author":"","category":"","tools":{},"variables":[],)"
       R"("skills":[]})",
       bare_manifest_text, bare_manifest_value},
      {"unknown members and other spellings skipped", R"({"id":"a","name":"A","ID":"b","Name":"B","extra":{"x":[1]}})",
       bare_manifest_text, bare_manifest_value},
      {"servers in reverse name order, one name twice",
       R"({"id":"a","name":"A","servers":{"b":{"type":"stdio","command":"1"},"a":{"type":"stdio","command":"2"},)"
       R"("b":{"type":"stdio","command":"3"}}})",
       R"({"id":"a","name":"A","description":"","version":"","icon":"","servers":{"a":{"type":"stdio","command":"2",)"
       R"("args":[],"env":{}},"b":{"type":"stdio","command":"3","args":[],"env":{}}}})",
       R"({"description":"","icon":"","id":"a","name":"A","servers":{"a":{"args":[],"command":"2","env":{},)"
       R"("type":"stdio"},"b":{"args":[],"command":"3","env":{},"type":"stdio"}},"version":""})"},
      {"an empty id reads", R"({"id":"","name":""})",
       R"({"id":"","name":"","description":"","version":"","icon":"","servers":{}})",
       R"({"description":"","icon":"","id":"","name":"","servers":{},"version":""})"},
      {"an array of id and name", R"(["a","A"])", bare_manifest_text, bare_manifest_value},
      {"an array of fourteen",
       R"(["a","A","d","1","i",null,"","",false,[],{"s":["stdio","c"]},[],[],[[],["x"]]])",
       R"({"id":"a","name":"A","description":"d","version":"1","icon":"i","servers":{"s":{"type":"stdio",)"
       R"("command":"c","args":[],"env":{}}},"tools":{"hide":["x"]}})",
       R"({"description":"d","icon":"i","id":"a","name":"A","servers":{"s":{"args":[],"command":"c","env":{},)"
       R"("type":"stdio"}},"tools":{"hide":["x"]},"version":"1"})"},
  };
  expect_forms<Manifest>(cases);
}

TEST(ManifestRecord, Faults) {
  // With several members missing, the first declared is named, so id comes before name. A repeated
  // member is a fault in text even if both values match or the first was null, so having seen a
  // member is tracked apart from its value. Null is accepted for homepage but not for tags or id.
  // A fault in one server or variable fails the whole manifest; nothing is skipped to save the
  // rest. The short arrays report the position that could not be filled: 0 for id, 1 for name.
  const ReadCase cases[] = {
      {"no id and no name", R"({"description":"d"})", "", "missing field `id`"},
      {"no name", R"({"id":"a"})", "", "missing field `name`"},
      {"id only under another case", R"({"Id":"a","name":"A"})", "", "missing field `id`"},
      {"homepage twice, first null", R"({"id":"a","name":"A","homepage":null,"homepage":"h"})", "",
       "duplicate field `homepage`", text_only},
      {"id twice, the same", R"({"id":"a","id":"a","name":"A"})", "", "duplicate field `id`", text_only},
      {"null tags", R"({"id":"a","name":"A","tags":null})", "", "invalid type: null, expected a sequence"},
      {"featured as text", R"({"id":"a","name":"A","featured":"true"})", "",
       "invalid type: string \"true\", expected a boolean"},
      {"homepage as a number", R"({"id":"a","name":"A","homepage":5})", "",
       "invalid type: integer `5`, expected a string"},
      {"null id", R"({"id":null,"name":"A"})", "", "invalid type: null, expected a string"},
      {"servers as a list", R"({"id":"a","name":"A","servers":[]})", "", "invalid type: sequence, expected a map"},
      {"variables as a map", R"({"id":"a","name":"A","variables":{}})", "", "invalid type: map, expected a sequence"},
      {"tools as text", R"({"id":"a","name":"A","tools":"x"})", "", "invalid type: string \"x\", expected struct ToolHints"},
      {"a bad server fails the manifest", R"({"id":"a","name":"A","servers":{"s":{"type":"sse"}}})", "",
       "unknown variant `sse`, expected `stdio` or `http`"},
      {"a bad variable fails the manifest", R"({"id":"a","name":"A","variables":[{"description":"d"}]})", "",
       "missing field `name`"},
      {"a text", R"("a")", "", "invalid type: string \"a\", expected struct Manifest"},
      {"a number", "5", "", "invalid type: integer `5`, expected struct Manifest"},
      {"a flag", "true", "", "invalid type: boolean `true`, expected struct Manifest"},
      {"null", "null", "", "invalid type: null, expected struct Manifest"},
      {"an empty array", "[]", "", "invalid length 0, expected struct Manifest with 14 elements"},
      {"an array of the id", R"(["a"])", "", "invalid length 1, expected struct Manifest with 14 elements"},
      {"an array of fifteen", R"(["a","A","","","",null,"","",false,[],{},[],[],{},0])", "", "trailing characters",
       text_only},
      {"an array of fifteen", R"(["a","A","","","",null,"","",false,[],{},[],[],{},0])", "",
       "invalid length 15, expected fewer elements in array", value_only},
  };
  expect_toolkit_reads<Manifest>(cases);
}

// Covers the named functions for manifests, which must agree with the generic forms checked above.
// One manifest goes from a parsed value to a record and back out as value and text, and reading
// that text must give an equal record.
TEST(ManifestRecord, ValueEntryPoints) {
  // The input has its members out of order, so the matches below also show that the order of the
  // parsed object does not reach either output.
  const auto value = json::parse(full_manifest_input);
  ASSERT_TRUE(value.ok());
  const auto manifest = manifest_from_value(*value);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  // The value form is compared as compact text, which checks the member order as well as the
  // contents.
  EXPECT_EQ(json::write_compact(manifest_to_value(*manifest)), full_manifest_value);
  EXPECT_EQ(manifest_json(*manifest), full_manifest_text);
  EXPECT_EQ(read_manifest_json(full_manifest_text).value(), *manifest);
  const auto fault = read_manifest_json("{\n  \"id\": \"a\"\n}");
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error().message(), "missing field `name` at line 3 column 1");
}

}  // namespace
}  // namespace zelto::plugins
