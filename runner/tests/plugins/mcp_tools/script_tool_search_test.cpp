// The search arithmetic of scripts' searchTools: word matches, terms,
// mentions, the scores and the order of the hits, checked over one fixture
// catalogue and against an independent python3 version of the same rules.
#include "runner/src/plugins/mcp_tools/script_tool_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::mcp_tools {
namespace {

using Entries = std::vector<std::shared_ptr<const ScriptToolEntry>>;

// Makes a catalogue entry without a host or plugin. The script name is derived as the tests expect
// it: "git-hub" and "get_file" give "git_hub__get_file".
std::shared_ptr<const ScriptToolEntry> entry(std::string plugin_id, std::string plugin_name, std::string tool_name,
                                             std::string description, std::string schema_text = "{\"type\":\"object\"}",
                                             std::string instructions = "") {
  auto made = std::make_shared<ScriptToolEntry>();
  // This has to come before the moves below, which leave plugin_id and tool_name without a value
  // to rely on.
  made->script_name = plugin_id + "__" + tool_name;
  for (char& c : made->script_name) {
    if (c == '-' || c == '.') c = '_';
  }
  made->tool_name = std::move(tool_name);
  made->plugin_id = std::move(plugin_id);
  made->plugin_name = std::move(plugin_name);
  made->server_name = "main";
  made->description = std::move(description);
  made->schema_text = std::move(schema_text);
  made->instructions = std::move(instructions);
  return made;
}

// In catalogue order: ascending bytes of the script name.
Entries fixture_catalogue() {
  // The entries are chosen for the ranking cases: Create_note and create_note differ only in case,
  // "tag" occurs only in the description of zap, and "repository" occurs in four descriptions but
  // in no name.
  Entries entries{
      entry("git-hub", "GitHub", "create_issue", "Create an issue in a repository",
            R"({"properties":{"title":{"type":"string"}},"type":"object"})", "Use owner/repo names."),
      entry("git-hub", "GitHub", "get_file", "Read one file of a repository, by path",
            R"({"properties":{"path":{"type":"string"}},"type":"object"})", "Use owner/repo names."),
      entry("git-hub", "GitHub", "list_issues", "List the issues of a repository, newest first",
            R"({"properties":{"state":{"type":"string"}},"type":"object"})", "Use owner/repo names."),
      entry("notes", "Notes", "Create_note", "Make a note with a title and a body"),
      entry("notes", "Notes", "create_note", "Make a note with a title and a body"),
      entry("notes", "Notes", "find", "Find notes by their words; a repository of notes is one folder"),
      entry("notes", "Notes", "zap", "Delete every note of a folder, with its tag"),
      entry("web", "Web", "fetch2", "Fetch a page and give its text; a file URL reads a local file"),
  };
  // Upper case sorts before lower case in bytes, so notes__Create_note precedes notes__create_note
  // whatever order the list above has.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->script_name < b->script_name; });
  return entries;
}

std::vector<std::string> names_of(const std::vector<SearchHit>& hits) {
  std::vector<std::string> names;
  for (const SearchHit& hit : hits) names.push_back(hit.entry->script_name);
  return names;
}

// A word ends at any byte that is not an ASCII letter or digit. Hence "issue_2 issue-3" counts
// twice, while the digit in "issue2" makes it another word. An empty text or term counts as zero.
TEST(ScriptToolSearch, WordMatchesCountWholeWordsWithoutCase) {
  struct Case {
    std::string text, term;
    std::size_t count;
  } cases[] = {
      {"Issue issue ISSUE", "issue", 3}, {"issues", "issue", 0},     {"reissue", "issue", 0},
      {"issue2", "issue", 0},            {"issue_2 issue-3", "issue", 2}, {"aaa", "aa", 0},
      {"aa aa", "aa", 2},                {"", "a", 0},                 {"a", "", 0},
      {"é-issue", "issue", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_word_matches(c.text, c.term), c.count) << c.text << " / " << c.term;
}

TEST(ScriptToolSearch, TermsAreLoweredAsciiRunsWithoutRepeats) {
  // The runs are create, issue, create, issue and 2x. Repeats are dropped in order of first
  // appearance, and the non-ASCII letter only separates, leaving "2x".
  EXPECT_EQ(search_terms("Create ISSUE, create-issue; é2x"), (std::vector<std::string>{"create", "issue", "2x"}));
  // A query without ASCII letters or digits has no terms, which the ranking has to cope with.
  EXPECT_TRUE(search_terms("?! …").empty());
}

// Underscore and hyphen belong to a name here, unlike in word matching, so "get_file-x" is no
// mention of get_file. Case is ignored, but "get-file" is not taken for "get_file".
TEST(ScriptToolSearch, MentionsNeedANameBetweenNonIdentifierBytes) {
  struct Case {
    std::string query;
    bool mentioned;
  } cases[] = {
      {"use get_file now", true},  {"get_file, then", true},  {"GET_FILE", true},   {"xget_file", false},
      {"get_file2", false},        {"get_file-x", false},     {"get_file_x", false}, {"get-file", false},
      {"(get_file)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(query_mentions(c.query, "get_file"), c.mentioned) << c.query;
  // An empty name must not count as mentioned, or it would match every query.
  EXPECT_FALSE(query_mentions("anything", ""));
}

// The cases share one catalogue, because the score of a term depends on how many entries contain
// it. Adding or rewording a fixture entry can therefore change the hits of cases that do not name
// it.
TEST(ScriptToolSearch, HitsComeInTheirFixedOrder) {
  // An empty expected list means that the query finds nothing. The flag stands for a search
  // limited to a namespace, yet the whole catalogue is passed in either way.
  struct Case {
    std::string query;
    bool namespace_given;
    std::vector<std::string> expected;
  } cases[] = {
      // No terms: only mentions count, and nothing is mentioned.
      {"?!", false, {}},
      // A plugin id names every tool of it; among them the score decides.
      {"notes", false, {"notes__find", "notes__Create_note", "notes__create_note", "notes__zap"}},
      // "tag" is only in a description: too short to count without a
      // namespace.
      {"tag folder", false, {}},
      {"tag folder", true, {"notes__zap"}},
      // One term found only in descriptions finds nothing.
      {"repository", false, {}},
      {"repository", true, {}},
      // "type" is in every schema (df = N) and counts for nobody; "path"
      // is in one.
      {"type get", false, {}},
      {"path get", false, {"git_hub__get_file"}},
      // Mentioned before the rest, whatever the scores.
      {"run get_file, then zap it", false, {"git_hub__get_file", "notes__zap"}},
      {"zap, get-file", false, {"notes__zap", "git_hub__get_file"}},
      {"get_file2", false, {}},
      {"fetch a file of the web", false, {"web__fetch2", "git_hub__get_file"}},
  };
  // As a trace, take "tag folder" with a namespace: zap has both words in its description and is
  // found, while notes__find has only "folder" there and is not. In "path get" the term "path"
  // carries get_file, since "get" is as short as "tag". In "zap, get-file" only zap is a mention,
  // so get_file follows as a scored hit through "file" in its name.
  const Entries catalogue = fixture_catalogue();
  for (const Case& c : cases) {
    EXPECT_EQ(names_of(rank_script_tools(c.query, c.namespace_given, catalogue)), c.expected)
        << c.query << (c.namespace_given ? " (namespace)" : "");
  }
}

TEST(ScriptToolSearch, EqualHitsGoByLoweredNameAndCaseTwinsKeepCatalogueOrder) {
  // The three entries differ in nothing but the tool name, so the score of "tool" cannot separate
  // them.
  Entries catalogue{entry("p", "P", "b_tool", "x"), entry("p", "P", "A_tool", "x"), entry("p", "P", "a_tool", "x")};
  // Catalogue order is byte order: "p__A_tool" < "p__a_tool" < "p__b_tool".
  std::sort(catalogue.begin(), catalogue.end(), [](const auto& a, const auto& b) { return a->script_name < b->script_name; });
  // Lowered, the names read a_tool, a_tool and b_tool. That puts b_tool last and leaves the two
  // twins tied.
  EXPECT_EQ(names_of(rank_script_tools("tool", false, catalogue)),
            (std::vector<std::string>{"p__A_tool", "p__a_tool", "p__b_tool"}));
  // Reversed, the input is b_tool, a_tool, A_tool. The name comparison still moves b_tool to the
  // end, while the twins swap places, so the ranking has to sort stably.
  std::reverse(catalogue.begin(), catalogue.end());
  EXPECT_EQ(names_of(rank_script_tools("tool", false, catalogue)),
            (std::vector<std::string>{"p__a_tool", "p__A_tool", "p__b_tool"}))
      << "twins in case keep the order they came in";
}

// Carries the texts of an entry to the Python side. The server name is left out; it is "main" in
// each entry and cannot tell them apart.
json::Value entry_value(const ScriptToolEntry& e) {
  return json::Object{{"plugin_id", e.plugin_id},     {"plugin_name", e.plugin_name}, {"tool_name", e.tool_name},
                      {"script_name", e.script_name}, {"description", e.description}, {"schema_text", e.schema_text},
                      {"instructions", e.instructions}};
}

// Runs the same catalogue and queries through both implementations and compares names, order and
// scores. A change to the ranking rules has to be made in search_oracle.py too, or this test
// fails.
TEST(ScriptToolSearch, ScoresAndOrderAgreeWithAnIndependentVersion) {
  const Entries catalogue = fixture_catalogue();
  json::Array entries;
  for (const auto& e : catalogue) entries.push_back(entry_value(*e));
  const std::vector<std::pair<std::string, bool>> queries{
      {"notes", false},          {"create issue", false},        {"title issue", false}, {"tag folder", true},
      {"file repository", false}, {"repository of notes", true}, {"get_file, zap", false},
      {"fetch a file of the web", false}, {"Make a note", false},  {"path get", false},
  };
  // Each case holds the full entries beside its query, so the script can answer it alone. All
  // cases go through a single Python run.
  json::Array cases;
  for (const auto& [query, namespace_given] : queries) {
    cases.push_back(json::Object{{"entries", entries}, {"query", query}, {"namespace", namespace_given}});
  }
  std::ifstream file(testing::source_path("runner/tests/plugins/mcp_tools/search_oracle.py"));
  // The extra parentheses around the first iterator keep C++ from reading this line as a function
  // declaration.
  const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty string. Stopping here reports that, instead of
  // running an empty program.
  ASSERT_FALSE(script.empty());
  auto answer = testing::run_python_oracle(script, json::write_compact(json::Object{{"cases", cases}}));
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  auto expected = json::parse(*answer);
  ASSERT_TRUE(expected.ok());
  // Answers come back in the order of the cases, so the index ties each answer to its query.
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i].first);
    const std::vector<SearchHit> hits = rank_script_tools(queries[i].first, queries[i].second, catalogue);
    const json::Array& want = expected->as_array()[i].as_array();
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(hits.size(), want.size());
    for (std::size_t h = 0; h < hits.size(); ++h) {
      EXPECT_EQ(hits[h].entry->script_name, want[h].as_array()[0].as_string());
      // Names must match exactly, but the scores get a tiny tolerance, because two floating-point
      // calculations may differ in their last digits.
      EXPECT_NEAR(hits[h].score, *want[h].as_array()[1].as_f64(), 1e-12);
    }
  }
}

}  // namespace
}  // namespace zelto::mcp_tools
