// The tool catalogs kept in plugins/{id}/catalog.json.
#include "runner/src/plugins/mcp/saved_catalogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/mcp_json/server_views.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::mcp {
namespace {

// Checks how SavedCatalogs writes, merges, reloads and limits a plugin's tool lists, with a
// temporary home for each test. save takes one server's entry and merges it into the plugin's
// single file, so tests save several servers and then examine the whole file, as raw bytes or
// through the readers. tool and entry build the input, and manifest names the declared servers,
// which decide what is loaded and counted. A failed disk write shows only as a warning, while a
// list over the size bound comes back as an error.
json::Value tool(const std::string& name, const std::string& description = "Does it") {
  // Both texts go into the JSON unescaped and the parse result is opened unchecked, so callers
  // pass text without quotes or backslashes.
  return *json::parse(R"({"name":")" + name + R"(","description":")" + description +
                      R"(","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}})");
}

// With the defaults, neither "instructions" nor "resources" appears in the file, as entry "a" of
// the golden text shows.
plugins::SavedServer entry(std::vector<json::Value> tools, std::optional<std::string> instructions = {},
                           bool resources = false) {
  return plugins::SavedServer{std::move(instructions), std::move(tools), resources};
}

std::string file_text(const std::filesystem::path& path) { return *data_folder::read_file_bytes(path); }

struct timespec modified(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtim;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  // The nanoseconds count too: two writes can fall within the same second.
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

plugins::Manifest manifest(std::vector<std::string> servers) {
  plugins::Manifest m;
  // The same id the tests save under, so the manifest and plugins/gh/catalog.json belong together.
  m.id = "gh";
  for (const std::string& name : servers) m.servers[name] = plugins::StdioServer{"x", {}, {}, {}, {}};
  return m;
}

TEST(SavedCatalogs, WritesTheGoldenFileAndRewritesOnlyOnChange) {
  testing::TempFolder home;
  SavedCatalogs catalogs;
  // "b" is saved before "a", but the golden text has "a" first: servers are written in name order,
  // not in order of saving. Keys inside a tool are sorted as well, so "annotations" comes before
  // "name".
  EXPECT_TRUE(catalogs.save(home.path(), "gh", "b", entry({tool("get_user")}, "Be brief.", true)).ok());
  EXPECT_TRUE(catalogs.save(home.path(), "gh", "a", entry({})).ok());
  const std::filesystem::path path = *build_plugin_catalog_path(home.path(), "gh");
  EXPECT_EQ(path, home.path() / "plugins" / "gh" / "catalog.json");
  const std::string golden = R"({
  "servers": {
    "a": {
      "tools": []
    },
    "b": {
      "instructions": "Be brief.",
      "tools": [
        {
          "annotations": {
            "readOnlyHint": true
          },
          "description": "Does it",
          "inputSchema": {
            "type": "object"
          },
          "name": "get_user"
        }
      ],
      "resources": true
    }
  }
})";
  EXPECT_EQ(file_text(path), golden);
  // Python's json module parses the text and prints it with an indent of 2; getting the same text
  // back confirms the layout independently of the golden string.
  auto python = testing::run_python_oracle(
      "import json, sys\ntext = open(sys.argv[1]).read()\n"
      "print(json.dumps(json.loads(text), indent=2) == text)",
      golden);
  ASSERT_TRUE(python.ok()) << python.error().message();
  EXPECT_EQ(*python, "True\n");

  const auto before = modified(path);
  EXPECT_TRUE(catalogs.save(home.path(), "gh", "b", entry({tool("get_user")}, "Be brief.", true)).ok());
  EXPECT_TRUE(same_time(modified(path), before)) << "an equal entry writes nothing";

  EXPECT_TRUE(catalogs.save(home.path(), "gh", "b", entry({tool("get_user", "Changed")}, "Be brief.", true)).ok());
  EXPECT_NE(file_text(path).find("Changed"), std::string::npos);
  EXPECT_TRUE(catalogs.save(home.path(), "gh", "b", entry({tool("get_user", "Changed")}, "Be brief.", false)).ok());
  // False removes the key rather than writing it as false. The word occurs nowhere else in this
  // file, so a plain search is enough.
  EXPECT_EQ(file_text(path).find("resources"), std::string::npos);
  EXPECT_NE(file_text(path).find("\"a\""), std::string::npos) << "other servers' entries stay";
}

TEST(SavedCatalogs, ReplacesADamagedFileAndReportsAFailedWrite) {
  testing::TempFolder home;
  SavedCatalogs catalogs;
  const std::filesystem::path path = home.write("plugins/gh/catalog.json", "{not json");
  // Unreadable content counts as no entries: the save succeeds and the new file holds "a" alone.
  EXPECT_TRUE(catalogs.save(home.path(), "gh", "a", entry({})).ok());
  EXPECT_EQ(file_text(path), "{\n  \"servers\": {\n    \"a\": {\n      \"tools\": []\n    }\n  }\n}");

  // A folder with something in it cannot be replaced by a file, even when the tests run as root,
  // which permission bits would not guarantee.
  home.write("plugins/ro/catalog.json/blocker", "");  // a folder where the file should be
  // Starts after the first save, so the single line expected below belongs to the failing one.
  testing::LogCapture capture("warn");
  EXPECT_TRUE(catalogs.save(home.path(), "ro", "a", entry({})).ok());
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("saving a plugin's tool list"), std::string::npos);
  EXPECT_NE(lines[0].find("plugin=ro"), std::string::npos);

  // Ids that are empty, mean the folder itself or its parent, or hold a separator would lead
  // outside a plugin's own folder.
  for (const char* id : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_FALSE(build_plugin_catalog_path(home.path(), id).ok()) << id;
  }
  // The explicit length keeps the null byte and the "b"; built from the bare literal, the view
  // would end at "a".
  EXPECT_FALSE(build_plugin_catalog_path(home.path(), std::string_view("a\0b", 3)).ok());
}

TEST(SavedCatalogs, ServersOfOnePluginSavedAtOnceBothStay) {
  testing::TempFolder home;
  SavedCatalogs catalogs;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> savers;
    for (const char* server : {"one", "two", "three"}) {
      // `server` is copied because the loop variable changes while the threads run. The rest can
      // go by reference, since each thread is joined before the round ends.
      savers.emplace_back([&, server] {
        // Each save reads the shared file, adds its entry and writes the whole back, so saves that
        // overlapped could lose one another's entry. The tool name changes with the round because
        // an equal entry would write nothing.
        EXPECT_TRUE(catalogs.save(home.path(), "gh", server, entry({tool("t" + std::to_string(round))})).ok());
      });
    }
    for (auto& saver : savers) saver.join();
    auto saved = read_saved_catalog_file(*build_plugin_catalog_path(home.path(), "gh"));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->servers.size(), 3u) << "round " << round;
  }
}

TEST(SavedCatalogs, LoadsAndCountsTheDeclaredServersVisibleTools) {
  testing::TempFolder home;
  plugins::Manifest gh = manifest({"a"});
  EXPECT_EQ(saved_tool_count(home.path(), gh), std::nullopt);
  home.write("plugins/gh/catalog.json", "[]");
  // A file without usable servers counts as 0, whereas no file at all gives nullopt, so callers
  // can tell "no tools" from "not fetched yet".
  EXPECT_EQ(saved_tool_count(home.path(), gh), 0u);

  SavedCatalogs catalogs;
  std::filesystem::remove(home.path() / "plugins/gh/catalog.json");
  EXPECT_TRUE(catalogs.save(home.path(), "gh", "a",
                entry({tool("get_user"), tool("get_repo"), tool("delete_repo"), tool("list_repos")})).ok());
  // Saved but not declared: the manifest names only "a", so "old" is neither loaded nor counted.
  EXPECT_TRUE(catalogs.save(home.path(), "gh", "old", entry({tool("get_other")})).ok());
  auto loaded = load_saved_catalog(home.path(), gh);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].first, "a");

  // get_repo matches only the rule with true and is left out. get_user matches both rules, and the
  // later, exact one with false keeps it in. list_repos matches no rule and counts, while `hide`
  // takes delete_repo, which leaves 2 of the 4.
  gh.tools.exposure = {plugins::ToolRule{"get_*", true}, plugins::ToolRule{"get_user", false}};
  gh.tools.hide = {"delete_*"};
  EXPECT_EQ(saved_tool_count(home.path(), gh), 2u) << "get_user and list_repos";
}

// What is saved is what the views read back: a catalog as large as a
// server's 20,000 tools (38 MB) is written and counted whole, and one past
// the bound is refused, saying why, with the saved file left as it was.
TEST(SavedCatalogs, ALargeListIsReadBackWholeAndOnePastTheBoundIsRefused) {
  testing::TempFolder home;
  SavedCatalogs catalogs;
  std::vector<json::Value> many;
  const std::string description(1900, 'd');
  // The descriptions alone take 20,000 x 1,900 = 38,000,000 bytes, above the 32 MiB (33,554,432)
  // checked below and under the 64 MiB bound.
  for (int i = 0; i < 20000; ++i) many.push_back(tool("tool_" + std::to_string(i), description));
  ASSERT_TRUE(catalogs.save(home.path(), "gh", "a", entry(std::move(many))).ok());
  const std::filesystem::path path = *build_plugin_catalog_path(home.path(), "gh");
  EXPECT_GT(std::filesystem::file_size(path), std::size_t{32} << 20);
  // Goes through the loader the views use, so a smaller read limit there would show up here.
  std::optional<plugins::SavedCatalog> shown = mcp_json::load_saved_catalog(home.path(), "gh");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->servers["a"].tools.size(), 20000u);

  const std::string before = file_text(path);
  // The description alone is as long as the bound, so its name and the JSON around it push this
  // entry over, whatever "a" already takes.
  Status refused = catalogs.save(home.path(), "gh", "b",
                                 entry({tool("huge", std::string(plugins::max_saved_catalog_bytes, 'x'))}));
  ASSERT_FALSE(refused.ok());
  const std::string why = refused.error().message();
  EXPECT_TRUE(why.starts_with("its tool list takes ")) << why;
  EXPECT_TRUE(why.ends_with(" MiB, over the 64 MiB that Zelto keeps for a plugin")) << why;
  // The refusal comes before anything is written, so the entry of "a" survives byte for byte.
  EXPECT_EQ(file_text(path), before);
}

}  // namespace
}  // namespace zelto::mcp
