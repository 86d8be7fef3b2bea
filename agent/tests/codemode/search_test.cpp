/*
 * Checks the search over tools from the bottom up: splitting text into terms, building the one
 * string a tool is searched by, ranking, and the host calls that use it. Ranking gets literal
 * tables for order, ties and limits, while the raw scores are compared with those of a Python
 * script run as a separate program. The host's calls are tasks, so a TestLoop runs each one to its
 * result. Results are compared by tool name, in the order returned.
 */
#include "agent/src/codemode/search.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "base/tests/support/json_text.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/test_loop.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::codemode {
namespace {

using testing::fake_tool;
using testing::json_value;

using Terms = std::vector<std::string>;

TEST(TokenizeSearchText, Table) {
  // Terms are lower case and lose a plural ending: "Queries" gives "query" and "boxes" gives
  // "box", while "pass", "bus" and "ies" stay whole. "of" and "the" are dropped. A run of capitals
  // ends before the capital that starts the next word, so "parseXMLFile" holds "xml" and "file"; a
  // digit stays with the letters before it, as in "file2". Bytes outside ASCII belong to no term
  // and separate words, which is how the last row leaves a lone "s".
  const std::pair<std::string, Terms> cases[] = {
      {"Queries of the tools", {"query", "tool"}},
      {"parseXMLFile", {"parse", "xml", "file"}},
      {"file2Name", {"file2", "name"}},
      {"read_file", {"read", "file"}},
      {"boxes classes pass tools bus ies", {"box", "class", "pass", "tool", "bus", "ies"}},
      {"The THE the", {}},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xb8\x96\xe7\x95\x8c", {}},
      {"caf\xc3\xa9s", {"caf", "s"}},
  };
  for (const auto& [text, terms] : cases) EXPECT_EQ(tokenize_search_text(text), terms) << text;
}

TEST(ToolSearchText, PiecesInOrderWithoutBlanks) {
  json::Value schema = json_value(R"({"type":"object","properties":{"path":{"type":"string","description":"The file"}}})");
  // The order is name, name split into words, description, property name and its description, then
  // the namespace's name and description. Schema words such as "object" and "string" stay out.
  EXPECT_EQ(tool_search_text("read_file", "Read a file.", schema, NamespaceText{"fs", "Files"}),
            "read_file read file Read a file. path The file fs Files");
  // A name that does not split still appears twice. The blank description, the null schema and the
  // empty namespace text add nothing, not even a second space.
  EXPECT_EQ(tool_search_text("x", " ", json::Value(), NamespaceText{"ns", ""}), "x x ns");
}

// Keeps the order of the entries, so comparing the result also checks the ranking.
std::vector<std::string> names(const std::vector<ToolEntry>& entries) {
  std::vector<std::string> out;
  for (const ToolEntry& entry : entries) out.emplace_back(entry.tool->name());
  return out;
}

TEST(RankTools, FindsTiesAndLimits) {
  std::vector<ToolEntry> tools = {
      {std::nullopt, fake_tool("write_file", "Write a file."), ToolKind::listed},
      {std::nullopt, fake_tool("read_file", "Read a file."), ToolKind::listed},
      {std::nullopt, fake_tool("twin_a", "Search the web."), ToolKind::listed},
      {std::nullopt, fake_tool("twin_b", "Search the web."), ToolKind::listed},
  };
  // Looks at the first place alone, because write_file shares the word "file" and may follow.
  EXPECT_EQ(names(rank_tools("read file", tools, {}, 8))[0], "read_file");
  EXPECT_EQ(names(rank_tools("read file", tools, {}, 1)), (Terms{"read_file"}));
  // The twins have equal descriptions and tie; they come out in the order they went in. The other
  // two tools share no term with the query and are absent although the limit has room for them.
  EXPECT_EQ(names(rank_tools("search", tools, {}, 8)), (Terms{"twin_a", "twin_b"}));
  // Both words are dropped by the tokenizer, and a query without terms finds nothing rather than
  // everything.
  EXPECT_TRUE(rank_tools("the of", tools, {}, 8).empty());
  EXPECT_TRUE(rank_tools("read", tools, {}, 0).empty());
  // With no tools there is no mean document length to compute, and the result must still be an
  // empty list.
  EXPECT_TRUE(rank_tools("read", {}, {}, 8).empty());
  // The namespace's description is part of the document.
  std::vector<ToolEntry> grouped = {{"mail", fake_tool("send", "Sends."), ToolKind::listed},
                                    {"chat", fake_tool("post", "Posts."), ToolKind::listed}};
  // "email" stands in neither tool's own text, so the hit can come only from the namespace map.
  // "chat" has no entry in that map, which must be accepted.
  EXPECT_EQ(names(rank_tools("email", grouped, {{"mail", "Email messages"}}, 8)), (Terms{"send"}));
}

TEST(RankTools, ScoresEqualTheOracles) {
  std::vector<std::string> documents = {
      "read_file read file Read a file from the workspace path offset limit",
      "write_file write file Write files to disk path content",
      "search_tools search tools Queries of the tools and their namespaces",
      "parseXMLFile parse an XML file into records",
      "bash bash Run a command in a shell session command timeout",
      "list_dir list dir List the entries of a directory path",
      "read_url read url Fetch a URL and read its text",
  };
  // "XML records" needs the split of parseXMLFile or the separate word beside it, and "shell
  // commands" meets "command" through the plural rule.
  const std::string queries[] = {"read file", "tools", "XML records", "file path", "shell commands"};
  std::ifstream file(testing::source_path("agent/tests/codemode/outside/bm25_oracle.py"));
  std::stringstream script;
  script << file.rdbuf();
  for (const std::string& query : queries) {
    json::Array texts;
    for (const std::string& document : documents) texts.emplace_back(document);
    // The script gets one JSON object and answers with an array holding one score per document, in
    // document order.
    json::Value input = json::Object{{"query", query}, {"documents", texts}};
    auto output = testing::run_python_oracle(script.str(), json::write_compact(input));
    ASSERT_TRUE(output.ok()) << output.error().message();
    auto expected = json::parse(*output);
    ASSERT_TRUE(expected.ok()) << *output;
    std::vector<double> scores = bm25_scores(query, documents);
    // Must stop the test on a mismatch, since the loop below indexes the script's array by
    // positions in scores.
    ASSERT_EQ(scores.size(), expected->as_array().size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
      // The tolerance leaves room for rounding in two floating-point implementations, not for a
      // different formula.
      EXPECT_NEAR(scores[i], *expected->as_array()[i].as_f64(), 1e-12) << query << " / " << documents[i];
    }
  }
}

TEST(FixedHost, SearchFindAndDescribe) {
  FixedHost host({{"fs", fake_tool("read_file", "Read a file."), ToolKind::listed},
                  {"web", fake_tool("fetch", "Fetch a file over HTTP."), ToolKind::hidden}},
                 {{"fs", "Files"}, {"web", "Web"}});
  testing::TestLoop loop;
  auto found = loop.run(host.search("file", std::nullopt, 8, CancellationToken{}));
  ASSERT_TRUE(found.ok());
  // Both descriptions contain "file", and the hidden tool is found like the listed one. The order
  // is left open here.
  EXPECT_EQ(names(*found).size(), 2u);
  auto in_web = loop.run(host.search("file", std::string("web"), 8, CancellationToken{}));
  // read_file matches the word too, so the namespace filter is what removes it.
  EXPECT_EQ(names(*in_web), (Terms{"fetch"}));
  EXPECT_TRUE(loop.run(host.find_tool("fetch", CancellationToken{})).has_value());
  // Lookup by name is exact in case, unlike the search, which lowers its terms.
  EXPECT_FALSE(loop.run(host.find_tool("Fetch", CancellationToken{})).has_value());
  auto described = loop.run(host.describe_namespace("fs", CancellationToken{}));
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->tools, (Terms{"read_file"}));
  // An unknown namespace gives no value, which differs from a namespace without tools.
  EXPECT_FALSE(loop.run(host.describe_namespace("nope", CancellationToken{})).has_value());
}

}  // namespace
}  // namespace zelto::codemode
