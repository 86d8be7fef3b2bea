// Installed plugins and the installed-plugins file: forms, faults and the
// file text.
#include <gtest/gtest.h>

#include "runner/src/state/records/plugins/installed_plugin.hpp"
#include "runner/tests/support/record_forms.hpp"
#include "runner/tests/support/sample_manifests.hpp"

namespace zelto::plugins {
namespace {

using namespace zelto::testing;

// Each case gives an input, the compact text expected from the record, and the compact text of its
// value form. The two outputs differ only in member order: the text keeps declaration order
// (manifest, source, installed_at, variables), while the value form sorts names, so installed_at
// comes first there.
TEST(InstalledRecord, Forms) {
  const std::string installed_text = std::string(R"({"manifest":)") + std::string(bare_manifest_text) +
                                     R"(,"source":"inline","installed_at":1700000000.0,"variables":{}})";
  const std::string installed_value = std::string(R"({"installed_at":1700000000.0,"manifest":)") +
                                      std::string(bare_manifest_value) + R"(,"source":"inline","variables":{}})";
  // The time 1.5 already has a fraction and is written unchanged, unlike the whole number in the
  // first case, which gains ".0".
  const std::string with_variables_text = std::string(R"({"manifest":)") + std::string(bare_manifest_text) +
                                          R"(,"source":"marketplace","installed_at":1.5,"variables":{"A":"1","B":"3"}})";
  const std::string with_variables_value = std::string(R"({"installed_at":1.5,"manifest":)") +
                                           std::string(bare_manifest_value) +
                                           R"(,"source":"marketplace","variables":{"A":"1","B":"3"}})";
  // Input order has no effect on either output. B is given as "2" and then "3", so the map ends as
  // A=1, B=3, and the unknown member disabled is dropped. The array form takes manifest, source
  // and installed_at by position; with the fourth item left off, variables becomes an empty map
  // and is still written as {}.
  const FormCase cases[] = {
      {"whole seconds gain a fraction", R"({"installed_at":1700000000,"source":"inline","manifest":{"id":"a","name":"A"}})",
       installed_text, installed_value},
      {"variables in name order, the later of a repeated name",
       R"({"manifest":{"id":"a","name":"A"},"source":"marketplace","installed_at":1.5,)"
       R"("variables":{"B":"2","A":"1","B":"3"},"disabled":true})",
       with_variables_text, with_variables_value},
      {"an array of three", R"([{"id":"a","name":"A"},"inline",1700000000])", installed_text, installed_value},
  };
  expect_forms<Installed>(cases);

  // The third field stays empty because a fault yields no record text. When several members are
  // missing, the first in declaration order is named, so an input with neither manifest nor source
  // reports manifest. A fault inside the nested manifest comes out with its own message, with no
  // path to it. The array of two stops at position 2, where installed_at should stand, and that
  // position is the length reported.
  const ReadCase faults[] = {
      {"no manifest and no source", R"({"installed_at":1})", "", "missing field `manifest`"},
      {"no source", R"({"manifest":{"id":"a","name":"A"},"installed_at":1})", "", "missing field `source`"},
      {"no time", R"({"manifest":{"id":"a","name":"A"},"source":"s"})", "", "missing field `installed_at`"},
      {"time as text", R"({"manifest":{"id":"a","name":"A"},"source":"s","installed_at":"1"})", "",
       "invalid type: string \"1\", expected f64"},
      {"a bad manifest", R"({"manifest":{"name":"A"},"source":"s","installed_at":1})", "", "missing field `id`"},
      {"a number among the variables", R"({"manifest":["a","A"],"source":"s","installed_at":1,"variables":{"K":1}})",
       "", "invalid type: integer `1`, expected a string"},
      {"manifest twice", R"({"manifest":["a","A"],"manifest":["a","A"],"source":"s","installed_at":1})", "",
       "duplicate field `manifest`", text_only},
      {"an array of two", R"([["a","A"],"s"])", "", "invalid length 2, expected struct Installed with 4 elements"},
      {"a text", R"("a")", "", "invalid type: string \"a\", expected struct Installed"},
  };
  expect_toolkit_reads<Installed>(faults);
}

TEST(InstalledFileRecord, Forms) {
  // The plugins list has a default, so {} and [] both read as an empty file, yet the member is
  // written even when empty. Entries form a list and not a map: two with id "a" both stay, in
  // input order, with sources s and t. They are given as nested arrays, so [["a","A"],"s",1] is a
  // manifest array inside an entry array.
  const FormCase cases[] = {
      {"empty", "{}", R"({"plugins":[]})", R"({"plugins":[]})"},
      {"no plugins", R"({"plugins":[],"version":2})", R"({"plugins":[]})", R"({"plugins":[]})"},
      {"an empty array", "[]", R"({"plugins":[]})", R"({"plugins":[]})"},
      {"two entries of one id are both kept",
       R"({"plugins":[[["a","A"],"s",1],[["a","A"],"t",2]]})",
       R"({"plugins":[{"manifest":{"id":"a","name":"A","description":"","version":"","icon":"","servers":{}},)"
       R"("source":"s","installed_at":1.0,"variables":{}},{"manifest":{"id":"a","name":"A","description":"",)"
       R"("version":"","icon":"","servers":{}},"source":"t","installed_at":2.0,"variables":{}}]})",
       R"({"plugins":[{"installed_at":1.0,"manifest":{"description":"","icon":"","id":"a","name":"A","servers":{},)"
       R"("version":""},"source":"s","variables":{}},{"installed_at":2.0,"manifest":{"description":"","icon":"",)"
       R"("id":"a","name":"A","servers":{},"version":""},"source":"t","variables":{}}]})"},
  };
  expect_forms<InstalledFile>(cases);

  const ReadCase faults[] = {
      {"plugins as an object", R"({"plugins":{}})", "", "invalid type: map, expected a sequence"},
      {"plugins twice", R"({"plugins":[],"plugins":[]})", "", "duplicate field `plugins`", text_only},
      {"a bad entry", R"({"plugins":[{"source":"s"}]})", "", "missing field `manifest`"},
      {"a text", R"("a")", "", "invalid type: string \"a\", expected struct InstalledFile"},
  };
  expect_toolkit_reads<InstalledFile>(faults);
}

TEST(InstalledFileRecord, FileText) {
  InstalledFile file;
  Installed entry;
  entry.manifest.id = "files";
  entry.manifest.name = "Files";
  // The empty third member is written as "env": {}, while the nullopt after it leaves no trace in
  // the text. The timeout of 30 is written because it is set.
  entry.manifest.servers.emplace("fs", StdioServer{"npx", {"-y", "fs"}, {}, std::nullopt, 30});
  entry.source = "marketplace";
  // A quarter second is exact in binary floating point, so the written digits and the equality
  // check after reading back do not depend on rounding.
  entry.installed_at = 1700000000.25;
  entry.variables = {{"ROOT", "/home/me"}};
  file.plugins.push_back(entry);
  // The comparison is byte for byte: two-space indent, each array item on its own line, an empty
  // object kept as {} on one line, and no newline after the last brace.
  constexpr std::string_view expected = R"({
  "plugins": [
    {
      "manifest": {
        "id": "files",
        "name": "Files",
        "description": "",
        "version": "",
        "icon": "",
        "servers": {
          "fs": {
            "type": "stdio",
            "command": "npx",
            "args": [
              "-y",
              "fs"
            ],
            "env": {},
            "timeout": 30
          }
        }
      },
      "source": "marketplace",
      "installed_at": 1700000000.25,
      "variables": {
        "ROOT": "/home/me"
      }
    }
  ]
})";
  EXPECT_EQ(serialize_installed_file(file), expected);
  const auto back = read_installed_file(expected);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, file);
  EXPECT_EQ(serialize_installed_file({}), "{\n  \"plugins\": []\n}");

  // Column 16 is the digit itself: four spaces, the brace at 5, "source" at 6 to 13, the colon at
  // 14 and a space at 15. The wrong type is reported although manifest is missing too, since a
  // missing member is only known once the object ends.
  const auto fault = read_installed_file("{\n  \"plugins\": [\n    {\"source\": 1}\n  ]\n}");
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error().message(), "invalid type: integer `1`, expected a string at line 3 column 16");
}

}  // namespace
}  // namespace zelto::plugins
