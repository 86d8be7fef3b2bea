/*
 * Runs FindTool over small trees and compares its text and details with exact expectations. Most
 * tests share a fixture that fills a Git repository with ignored, hidden and nested files; the
 * ones that need no repository, or many files, build their own folder. They cover glob matching,
 * byte order, the result and size limits, ignore rules and failures. The last test uses fdfind as
 * an independent judge of which paths should match.
 */
#include "agent/src/tools/find.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "agent/tests/tools/search_tool_run.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;
using testing::run_shell_command;
using testing::shell_quote;
using testing::TempFolder;

TEST(NormalizeFindPattern, PrefixesBareNamesAndStripsLeadingDotSlashes) {
  struct Case {
    const char* pattern;
    const char* normalized;
  };
  const Case cases[] = {
      {"*.ts", "**/*.ts"},     {"", "**/"},           {"src", "**/src"},         {"./src/*.ts", "src/*.ts"},
      {"././a/b", "a/b"},      {"**.ts", "**.ts"},    {"**/x", "**/x"},          {".//a/b", "/a/b"},
      {"src/*.ts", "src/*.ts"}, {"./*.ts", "*.ts"},   {".hidden", "**/.hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_find_pattern(c.pattern), c.normalized) << c.pattern;
}

// src/app.ts, src/lib/util.ts, an ignored build folder and a few more, in a
// Git repository.
class FindTree : public SearchRepository<FindTool> {
 protected:
  void SetUp() override {
    // The files are empty because find looks at paths alone. B.ts and a.ts are there for the
    // sorting: in byte order capitals come before small letters.
    fill_repository(tree, {{".gitignore", "build/\n*.log\n"},
                           {"src/app.ts", ""},
                           {"src/lib/util.ts", ""},
                           {"build/out.ts", ""},
                           {"B.ts", ""},
                           {"a.ts", ""},
                           {"debug.log", ""},
                           {".hidden/x.ts", ""}});
  }

  // `more` holds further JSON members for the arguments, such as "limit":2.
  SearchToolRun find(std::string_view pattern, std::string_view more = "") { return search(pattern, more); }
};

TEST_F(FindTree, MatchesRelativePathsAndSortsThemInByteOrder) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"*.ts", ".hidden/x.ts\nB.ts\na.ts\nsrc/app.ts\nsrc/lib/util.ts"},
      {"src/*.ts", "src/app.ts"},
      {"./src/*.ts", "src/app.ts"},
      {"**.ts", "B.ts\na.ts"},
      {"src", "src/"},
      {"src/**", "src/app.ts\nsrc/lib/\nsrc/lib/util.ts"},
      {"**/lib/*", "src/lib/util.ts"},
      {"{a,B}.ts", "B.ts\na.ts"},
      {"[aB].ts", "B.ts\na.ts"},
      {"*.log", "No files found matching pattern"},
      {"build/*", "No files found matching pattern"},
      {".git*", ".gitignore"},
      {"HEAD", "No files found matching pattern"},  // nothing below .git
      {"*.TS", "No files found matching pattern"},
  };
  for (const auto& c : cases) {
    const auto run = find(c.pattern);
    EXPECT_FALSE(run.failed) << c.pattern << ": " << run.text;
    EXPECT_EQ(run.text, c.text) << c.pattern;
  }
  EXPECT_EQ(find("src/*.ts").details, R"({"result_limit_reached":false,"summary":"Found 1 file"})");
  // The count includes the folder src/lib/, although the summary says files.
  EXPECT_EQ(find("src/**").details, R"({"result_limit_reached":false,"summary":"Found 3 files"})");
  // Without a match the details leave out result_limit_reached altogether.
  EXPECT_EQ(find("*.log").details, R"({"summary":"No files"})");
}

TEST_F(FindTree, StopsWalkingAtTheLimit) {
  const auto two = find("*.ts", "\"limit\":2");
  const auto lines = lines_of(two.text);
  // Two results, an empty line and the notice. Which two files are found first is left open; only
  // their order is checked.
  ASSERT_EQ(lines.size(), 4u) << two.text;
  EXPECT_LT(lines[0], lines[1]);  // the first ones found, in byte order
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "[2 results limit reached. Use limit=4 for more, or refine pattern]");
  EXPECT_EQ(two.details, R"({"result_limit_reached":true,"summary":"Found 2 files"})");

  // Exactly two files match, and the limit still counts as reached: the flag says that the count
  // met the limit, not that more files exist. The notice suggests twice the limit.
  const auto exactly = find("src/**/*.ts", "\"limit\":2");
  EXPECT_EQ(exactly.text, "src/app.ts\nsrc/lib/util.ts\n\n[2 results limit reached. Use limit=4 for more, or refine pattern]");
  EXPECT_EQ(exactly.details, R"({"result_limit_reached":true,"summary":"Found 2 files"})");

  // A limit of 0 acts as 1: one file is returned and the limit is reported as reached.
  EXPECT_EQ(find("a.ts", "\"limit\":0").details, R"({"result_limit_reached":true,"summary":"Found 1 file"})");
}

TEST_F(FindTree, FailsOnBadArgumentsAndMissingRoots) {
  const FindTool tool(tree.path());
  struct Case {
    std::string arguments;
    std::string failure;
  };
  const Case cases[] = {
      {"{}", "pattern is required"},
      {R"({"pattern":7})", "pattern is required"},
      {pattern_arguments(tree.path(), "[a"), "Invalid glob: error parsing glob '**/[a': unclosed character class; missing ']'"},
      {pattern_arguments(tree.path() / "missing", "*"), "Path not found: " + (tree.path() / "missing").string()},
  };
  for (const auto& c : cases) {
    const auto run = run_search_tool(tool, c.arguments);
    EXPECT_TRUE(run.failed) << c.arguments;
    EXPECT_EQ(run.text, c.failure);
  }
  CancellationToken cancel;
  cancel.cancel();
  const auto aborted = run_search_tool(tool, pattern_arguments(tree.path(), "*"), cancel);
  EXPECT_TRUE(aborted.failed);
  EXPECT_EQ(aborted.text, "Operation aborted");
}

TEST_F(FindTree, ARootThatIsAFileFindsNothing) {
  // "*" would match the name a.ts, but the root itself is not a result, and a file as root is no
  // error either.
  const auto run = run_search_tool(FindTool(tree.path()), pattern_arguments(tree.path() / "a.ts", "*"));
  EXPECT_EQ(run.text, "No files found matching pattern");
}

TEST(FindTool, OutsideARepositoryOnlyDotIgnoreApplies) {
  TempFolder tree;
  tree.write(".gitignore", "*.a\n");
  tree.write(".ignore", "*.b\n");
  tree.write("x.a", "");
  tree.write("x.b", "");
  // x.a is listed although .gitignore names it, while .ignore still hides x.b. The pattern "x.*"
  // keeps the two ignore files out of the result.
  const auto run = run_search_tool(FindTool(tree.path()), pattern_arguments(tree.path(), "x.*"));
  EXPECT_EQ(run.text, "x.a");
}

TEST(FindTool, CutsAtFiftyKilobytes) {
  TempFolder tree;
  // Each name is a four-digit number padded to 99 bytes, so with its line feed a line takes 100
  // bytes.
  for (int i = 0; i < 600; ++i) {
    std::string name = std::to_string(1000 + i);
    name.resize(99, 'y');
    tree.write(name, "");
  }
  const auto run = run_search_tool(FindTool(tree.path()), pattern_arguments(tree.path(), "*"));
  // 512 lines of 99 bytes and their line feeds fit in 51,200 bytes.
  EXPECT_EQ(std::count(run.text.begin(), run.text.end(), '\n'), 511 + 2);
  // The 512 names are joined by 511 line feeds, and the two before the notice make up the rest of
  // the count above.
  EXPECT_TRUE(run.text.ends_with("\n\n[50.0KB limit reached]"));
  // The size cut is separate from the result limit: all 600 files were found, below the default of
  // 1000, so the flag is false and the summary counts more than the text shows.
  EXPECT_EQ(run.details, R"({"result_limit_reached":false,"summary":"Found 600 files"})");
}

TEST(FindTool, DescribesItself) {
  const FindTool tool("/");
  EXPECT_EQ(tool.name(), "find");
  EXPECT_EQ(tool.label(), "find");
  EXPECT_EQ(json::write_compact(tool.parameters()),
            R"json({"properties":{"limit":{"description":"Maximum number of results (default: 1000)","type":"number"},)json"
            R"json("path":{"description":"Directory to search in (default: current directory)","type":"string"},)json"
            R"json("pattern":{"description":"Glob pattern to match files, e.g. '*.ts', '**/*.json', or )json"
            R"json('src/**/*.spec.ts'","type":"string"}},"required":["pattern"],"type":"object"})json");
}

// fdfind's glob search over the same tree finds the same set.
TEST_F(FindTree, AgreesWithFdfind) {
  // These files add a hidden name below src, an ignore file in a nested folder and a file sharing
  // its name with an ignored folder.
  tree.write("src/.env", "");
  tree.write("src/lib/.ignore", "secret*\n");
  tree.write("src/lib/secret.ts", "");
  tree.write("docs/readme.md", "");
  tree.write("docs/build", "");  // a file: "build/" leaves it
  for (const char* pattern : {"*.ts", "*", "src", "*.md", ".*", "[ab]*", "{app,util}.ts", "*e*"}) {
    auto oracle = run_shell_command("cd " + shell_quote(tree.str()) + " && fdfind -j1 --hidden --case-sensitive "
                                    "--exclude .git --glob " + shell_quote(pattern));
    ASSERT_TRUE(oracle.ok()) << oracle.error().message();
    std::vector<std::string> expected;
    // fdfind may print paths with a leading "./", which the tool does not do. Sorting afterwards
    // puts them in the tool's byte order.
    for (const auto& line : lines_of(*oracle)) expected.push_back(line.starts_with("./") ? line.substr(2) : line);
    std::sort(expected.begin(), expected.end());
    std::string joined;
    for (const auto& line : expected) joined += (joined.empty() ? "" : "\n") + line;
    // An empty result from fdfind corresponds to the tool's message, not to empty text.
    if (joined.empty()) joined = "No files found matching pattern";
    EXPECT_EQ(find(pattern).text, joined) << pattern;
  }
}

}  // namespace
}  // namespace zelto::tools
