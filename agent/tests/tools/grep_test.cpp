/*
 * Runs the grep tool as its caller does, from JSON arguments to output text, failure flag and
 * details. Tests on a single file pin the exact text: how lines are split and numbered, what
 * matches, how context, limits and long lines are shown. Tests on a folder fixture check which
 * files ignore rules and globs let through, and compare sorted lines. A last test compares the
 * findings with those of ripgrep, so it needs rg, with PCRE2, where the shell can find it.
 */
#include "agent/src/tools/grep.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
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

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// With a file as the root, the output follows the order of its lines, so each case can compare the
// whole text, closing note included.
TEST(GrepTool, SearchesOneFile) {
  struct Case {
    const char* name;
    std::string content;
    std::string pattern;
    // Written as JSON members, to be added to the path and pattern that each case passes.
    std::string more;  // further arguments
    std::string text;  // the output, or the failure
    bool failed = false;
  };
  // 500 and 501 characters sit on both sides of the cut. The first is shown whole; the second
  // loses its last character, gains the mark and brings in the note at the end.
  const std::string long_500 = repeated("x", 500);
  const std::string long_501 = repeated("x", 501);
  // In UTF-8 these 501 characters take 1002 bytes, so a cut that counted bytes would keep 250 of
  // them instead of the expected 500.
  const std::string accents_501 = repeated("é", 501);
  // A colon marks a matching line and a dash a context line. Overlapping groups repeat lines: hits
  // on 5 and 6 with context 1 give 4, 5, 6 and then 5, 6, 7. Reaching the limit exactly still adds
  // the note, which suggests twice the limit. Matching works on decoded text, so a U+FFFD pattern
  // finds a line whose file bytes were \xff. Under ignoreCase "k" must find U+212A, the Kelvin
  // sign, whose bytes contain neither k nor K, so a scan for those two bytes alone would miss it.
  const std::vector<Case> cases = {
      {"a match", "x\na needle\ny\n", "needle", "", "f.txt:2: a needle"},
      {"context around it", "x\na needle\ny\n", "needle", R"("context":1)", "f.txt-1- x\nf.txt:2: a needle\nf.txt-3- y"},
      {"context at the edges", "needle\nb\n", "needle", R"("context":5)", "f.txt:1: needle\nf.txt-2- b"},
      {"negative context is none", "x\nneedle\n", "needle", R"("context":-3)", "f.txt:2: needle"},
      {"a regex", "a.b\naxb\n", "a.b", "", "f.txt:1: a.b\nf.txt:2: axb"},
      {"a literal", "a.b\naxb\n", "a.b", R"("literal":true)", "f.txt:1: a.b"},
      {"literal only for true", "a.b\naxb\n", "a.b", R"("literal":"yes")", "f.txt:1: a.b\nf.txt:2: axb"},
      {"a literal parenthesis", "f(x)\n", "(", R"("literal":true)", "f.txt:1: f(x)"},
      {"an invalid pattern", "f(x)\n", "(", "", "Invalid pattern: missing closing parenthesis at offset 1", true},
      {"look-around and back-references", "abab\nabba\n", "(?<=a)(b)(?!a)|(a)\\2", "", "f.txt:1: abab\nf.txt:2: abba"},
      {"case matters", "Needle\n", "needle", "", "No matches found"},
      {"ignoreCase", "Needle\n", "needle", R"("ignoreCase":true)", "f.txt:1: Needle"},
      {"ignore_case", "Needle\n", "needle", R"("ignore_case":true)", "f.txt:1: Needle"},
      {"ignoreCase wins", "Needle\n", "needle", R"("ignoreCase":false,"ignore_case":true)", "No matches found"},
      {"both cases, interleaved", "aZ\nnone\nz\nZz\nx\nzZ", "z", R"("ignoreCase":true)",
       "f.txt:1: aZ\nf.txt:3: z\nf.txt:4: Zz\nf.txt:6: zZ"},
      {"Unicode case", "CAFÉ\n", "café", R"("ignoreCase":true)", "f.txt:1: CAFÉ"},
      {"Unicode words", "un café noir\n", "\\bcafé\\b", "", "f.txt:1: un café noir"},
      {"CRLF lines", "one\r\ntwo needle\r\nthree\r\n", "needle$", "", "f.txt:2: two needle"},
      {"lone CR lines", "one\rtwo needle\rthree\r\rfour needle", "needle", "",
       "f.txt:2: two needle\nf.txt:5: four needle"},
      {"mixed line ends", "a\r\r\nneedle\n", "needle", "", "f.txt:3: needle"},
      {"^$ finds empty lines, not one after the last", "a\n\nb\n", "^$", "", "f.txt:2: "},
      {"^$ in a one-line file", "a\n", "^$", "", "No matches found"},
      {"^$ in an empty file", "", "^$", "", "No matches found"},
      {"^$ in a file of one line feed", "\n", "^$", "", "f.txt:1: "},
      {"a line of 500 characters is whole", long_500 + "\n", "x", "", "f.txt:1: " + long_500},
      {"a line of 501 characters is cut", long_501 + "\n", "x", "",
       "f.txt:1: " + long_500 + "... [truncated]\n\n[Some lines truncated to 500 chars. Use read tool to see full lines]"},
      {"cut by characters", accents_501, "é", "",
       "f.txt:1: " + repeated("é", 500) +
           "... [truncated]\n\n[Some lines truncated to 500 chars. Use read tool to see full lines]"},
      {"a context line is cut too", "needle\n" + long_501 + "\n", "needle", R"("context":1)",
       "f.txt:1: needle\nf.txt-2- " + long_500 +
           "... [truncated]\n\n[Some lines truncated to 500 chars. Use read tool to see full lines]"},
      {"overlapping context is not merged", "1\n2\n3\n4\n5 hit\n6 hit\n7\n8\n", "hit", R"("context":1)",
       "f.txt-4- 4\nf.txt:5: 5 hit\nf.txt-6- 6 hit\nf.txt-5- 5 hit\nf.txt:6: 6 hit\nf.txt-7- 7"},
      {"the limit stops inside the file", "hit\nhit\nhit\nhit\nhit\n", "hit", R"("limit":3)",
       "f.txt:1: hit\nf.txt:2: hit\nf.txt:3: hit\n\n[3 matches limit reached. Use limit=6 for more, or refine pattern]"},
      {"exactly the limit", "hit\nhit\n", "hit", R"("limit":2)",
       "f.txt:1: hit\nf.txt:2: hit\n\n[2 matches limit reached. Use limit=4 for more, or refine pattern]"},
      {"limit 0 is 1", "hit\nhit\n", "hit", R"("limit":0)",
       "f.txt:1: hit\n\n[1 matches limit reached. Use limit=2 for more, or refine pattern]"},
      {"a file root ignores the glob", "needle\n", "needle", R"("glob":"[")", "f.txt:1: needle"},
      // Nested quantifiers on a line that fails at its end run past the
      // match limit: that line counts as no match and the search goes on.
      {"a runaway match is no match", repeated("a", 40) + "!\naaa\n", "^(a+)+$", "", "f.txt:2: aaa"},
      {"a literal with a line feed matches no line", "a\nb\n", "a\nb", R"("literal":true)", "No matches found"},
      {"inline case folding", "x\nNeedle\n", "(?i)NEEDLE", "", "f.txt:2: Needle"},
      {"case folding beyond ASCII", "\u212A\n", "k", R"("ignoreCase":true)", "f.txt:1: \u212A"},
      {"a literal deep in the file", repeated("x\n", 1000) + "a needle\n", "needle", "", "f.txt:1001: a needle"},
      {"a required byte deep in the file", repeated("x\n", 1000) + "hit Z\n", "h.t Z$", "", "f.txt:1001: hit Z"},
      {"the needle twice in a line", "needle needle\nneedle\n", "needle", "", "f.txt:1: needle needle\nf.txt:2: needle"},
      {"U+FFFD finds replaced bytes", "bad\xff\n", "\xEF\xBF\xBD", R"("literal":true)", "f.txt:1: bad\xEF\xBF\xBD"},
      {"invalid UTF-8 is replaced", "bad\xff byte\n", "bad. byte", "", "f.txt:1: bad\xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that f.txt is the one file there.
    TempFolder tree;
    const auto file = tree.write("f.txt", c.content);
    const auto run = run_search_tool(GrepTool(tree.path()), pattern_arguments(file, c.pattern, c.more));
    // The output is printed with a mismatch because it holds the reason when a search fails
    // unexpectedly.
    EXPECT_EQ(run.failed, c.failed) << c.name << ": " << run.text;
    EXPECT_EQ(run.text, c.text) << c.name;
  }
}

TEST(GrepTool, ReportsItsFindingsInTheDetails) {
  TempFolder tree;
  // The third line has 607 characters and its needle lies beyond the 500 that are shown. It must
  // still count as a match, and a search that lists it must report truncated lines.
  const auto file = tree.write("f.txt", "needle\nneedles\n" + repeated("y", 600) + " needle\n");
  const GrepTool tool(tree.path());
  struct Case {
    std::string arguments;
    std::string details;
  };
  const Case cases[] = {
      {pattern_arguments(file, "needles"), R"({"lines_truncated":false,"match_limit_reached":false,"summary":"1 match for needles"})"},
      {pattern_arguments(file, "need.e", R"("limit":2)"),
       R"({"lines_truncated":false,"match_limit_reached":true,"summary":"2 matches for need.e"})"},
      {pattern_arguments(file, "needle$"), R"({"lines_truncated":true,"match_limit_reached":false,"summary":"2 matches for needle$"})"},
      {pattern_arguments(file, "absent"), R"({"summary":"No matches"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_search_tool(tool, c.arguments).details, c.details) << c.arguments;
}

// A root that exists but cannot be searched gives an empty result, not a failure; a missing root
// does fail, as FailsOnBadArguments expects.
TEST(GrepTool, PassesOverARootThatIsNoRegularFile) {
  TempFolder tree;
  const auto fifo = tree.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading either would wait for a writer, or never end.
  for (const fs::path& root : {fifo, fs::path("/dev/zero")}) {
    const auto run = run_search_tool(GrepTool(tree.path()), pattern_arguments(root, "x"));
    EXPECT_FALSE(run.failed) << root;
    EXPECT_EQ(run.text, "No matches found") << root;
  }
}

TEST(GrepTool, SkipsBinaryFilesByTheirFirst8192Bytes) {
  TempFolder tree;
  // The zero byte has index 8191, so it is the last of the first 8192 bytes and the file is
  // skipped.
  std::string zero_at_8191 = repeated("a", 8191);
  zero_at_8191 += '\0';
  zero_at_8191 += "\nneedle\n";
  std::string zero_at_8192 = repeated("a", 8192);
  zero_at_8192 += '\0';
  zero_at_8192 += "\nneedle\n";
  tree.write("binary.bin", zero_at_8191);
  tree.write("text.bin", zero_at_8192);
  const auto run = run_search_tool(GrepTool(tree.path()), pattern_arguments(tree.path(), "needle"));
  EXPECT_EQ(run.text, "text.bin:2: needle");
}

// Output lines in sorted order, for searches over several files, whose
// order is the file system's.
std::vector<std::string> sorted_lines(const std::string& text) {
  auto lines = lines_of(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Each test gets its own fixture object, filled anew by SetUp, so a test may add files to the
// tree.
class GrepTree : public SearchRepository<GrepTool> {
 protected:
  void SetUp() override {
    // Every ignored file contains the needle, so a walk that wrongly enters one shows up as an
    // extra line. The rules cover a file name, a folder and a wildcard; .hidden is not ignored and
    // has to be searched.
    fill_repository(tree, {{".gitignore", "ignored.ts\nvendor/\n*.log\n"},
                           {"a.ts", "const needle = 1;\n"},
                           {"ignored.ts", "needle in an ignored file\n"},
                           {"b.js", "needle();\n"},
                           {"src/c.ts", "x\nneedle\n"},
                           {"vendor/d.ts", "needle in an ignored folder\n"},
                           {"debug.log", "needle\n"},
                           {".hidden/e.md", "needle, hidden\n"}});
  }

  SearchToolRun grep(std::string_view pattern, std::string_view more = "") { return search(pattern, more); }
};

TEST_F(GrepTree, WalksTheFolderAsIgnoreFilesSay) {
  struct Case {
    const char* more;
    // Must be written in sorted order, because the output is sorted before the comparison and this
    // list is not.
    std::vector<std::string> lines;
  };
  // A glob that matches a file wins over the ignore rule for it: "*.ts" brings in ignored.ts and
  // "*.log" brings in debug.log. It does not open an ignored folder, so vendor/d.ts stays out even
  // for "*.ts". A glob starting with "!" takes files away and leaves the ignore rules in force,
  // which is why debug.log is missing there.
  const Case cases[] = {
      {"", {".hidden/e.md:1: needle, hidden", "a.ts:1: const needle = 1;", "b.js:1: needle();", "src/c.ts:2: needle"}},
      {R"("glob":"*.ts")", {"a.ts:1: const needle = 1;", "ignored.ts:1: needle in an ignored file", "src/c.ts:2: needle"}},
      {R"("glob":"src/*.ts")", {"src/c.ts:2: needle"}},
      {R"("glob":"*.log")", {"debug.log:1: needle"}},
      {R"("glob":"!*.ts")", {".hidden/e.md:1: needle, hidden", "b.js:1: needle();"}},
      {R"("glob":"*.{ts,js}")",
       {"a.ts:1: const needle = 1;", "b.js:1: needle();", "ignored.ts:1: needle in an ignored file", "src/c.ts:2: needle"}},
  };
  for (const auto& c : cases) {
    const auto run = grep("needle", c.more);
    EXPECT_EQ(sorted_lines(run.text), c.lines) << c.more;
  }
  // A glob ending in a slash stands for folders, so it selects no file, not even src/c.ts inside
  // that folder.
  EXPECT_EQ(grep("needle", R"("glob":"src/")").text, "No matches found");
}

TEST_F(GrepTree, FailsOnBadArguments) {
  struct Case {
    std::string arguments;
    std::string failure;
  };
  const Case cases[] = {
      {"{}", "pattern is required"},
      {R"({"pattern":null})", "pattern is required"},
      {pattern_arguments(tree.path(), "x", R"("glob":"{a")"),
       "Invalid glob: error parsing glob '**/{a': unclosed alternation; missing '}'"},
      {pattern_arguments(tree.path(), "(", R"("glob":"{a")"), "Invalid pattern: missing closing parenthesis at offset 1"},
      {pattern_arguments(tree.path() / "missing", "x"), "Path not found: " + (tree.path() / "missing").string()},
  };
  const GrepTool tool(tree.path());
  for (const auto& c : cases) {
    const auto run = run_search_tool(tool, c.arguments);
    EXPECT_TRUE(run.failed) << c.arguments;
    EXPECT_EQ(run.text, c.failure);
  }
  CancellationToken cancel;
  // Cancelled before the run starts, so the outcome does not depend on timing. The same search
  // would otherwise find matches.
  cancel.cancel();
  const auto aborted = run_search_tool(tool, pattern_arguments(tree.path(), "needle"), cancel);
  EXPECT_TRUE(aborted.failed);
  EXPECT_EQ(aborted.text, "Operation aborted");
}

TEST(GrepTool, CutsTheOutputAtFiftyKilobytes) {
  TempFolder tree;
  std::string content;
  // 200 matching lines pass the limit of 150, each is longer than 500 characters, and 150 shown
  // lines of about 525 bytes come to more than 78,000. All three notes are therefore due at once.
  for (int i = 0; i < 200; ++i) content += repeated("z", 600) + "\n";
  const auto file = tree.write("f.txt", content);
  const auto run = run_search_tool(GrepTool(tree.path()), pattern_arguments(file, "z", R"("limit":150)"));
  // Each output line is "f.txt:{k}: " and 500 characters and the cut mark.
  EXPECT_TRUE(run.text.ends_with("\n\n[150 matches limit reached. Use limit=300 for more, or refine pattern. "
                                 "50.0KB limit reached. Some lines truncated to 500 chars. Use read tool to see "
                                 "full lines]"))
      << run.text.substr(run.text.size() - 300);
  // The position of the note is the length of the listing before it. The bound is 50 * 1024 bytes
  // and leaves the note itself out; if there were no note, npos would fail the check.
  EXPECT_LE(run.text.find("\n\n["), 51200u);
}

TEST(GrepTool, DescribesItself) {
  const GrepTool tool("/");
  EXPECT_EQ(tool.name(), "grep");
  EXPECT_EQ(tool.label(), "grep");
  // Just the start and the end of the schema are compared as text. The key list below covers the
  // arguments in between.
  const std::string parameters = json::write_compact(tool.parameters());
  EXPECT_TRUE(parameters.starts_with(R"json({"properties":{"context":{"description":"Number of lines to show )json"
                                     R"json(before and after each match (default: 0)","type":"number"},"glob":)json"))
      << parameters;
  EXPECT_TRUE(parameters.ends_with(R"json("required":["pattern"],"type":"object"})json")) << parameters;
  std::vector<std::string> keys;
  const json::Value schema = tool.parameters();
  for (const auto& [key, value] : schema.find("properties")->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"context", "glob", "ignoreCase", "limit", "literal", "path", "pattern"}));
}

// ripgrep (with PCRE2) over the same tree reports the same lines; the tree
// has no lone CR, where the two split lines apart.
TEST_F(GrepTree, AgreesWithRipgrep) {
  tree.write("crlf.txt", "needle one\r\nnone\r\nneedle two\r\n");
  tree.write("src/deep/f.py", "def needle():\n    return 'NEEDLE'\n\n");
  // An ignore file in a subfolder has to hold for the files beside it, so the needle in skip.py
  // must appear on neither side.
  tree.write("src/deep/.ignore", "skip.py\n");
  tree.write("src/deep/skip.py", "needle\n");
  for (const char* pattern : {"needle", "^$", "ne+dle\\b", "(?i)needle", "[[:upper:]]{3}", "\\w+\\(\\)"}) {
    // The flags keep the user's own configuration out and leave .git aside, which --hidden would
    // otherwise include. The cut keeps path and line number, so the way either tool prints a
    // line's text plays no part.
    auto oracle = run_shell_command("cd " + shell_quote(tree.str()) +
                                        " && rg -P -j1 --hidden --no-config -g '!.git' -n --no-heading -- " +
                                        shell_quote(pattern) + " . | cut -d: -f1,2 | sort -u",
                                    "", {1});
    ASSERT_TRUE(oracle.ok()) << oracle.error().message();
    std::set<std::string> expected;
    // Searching "." makes ripgrep start its paths with "./", while the tool's paths have no such
    // prefix.
    for (const auto& line : lines_of(*oracle)) expected.insert(line.starts_with("./") ? line.substr(2) : line);
    std::set<std::string> found;
    // The limit is far above the number of matches in this tree. If it were reached, the closing
    // note would be taken for a finding.
    for (const auto& line : sorted_lines(grep(pattern, R"("limit":1000)").text)) {
      // ripgrep prints nothing for no match, so the tool's message must not enter the set.
      if (line == "No matches found") continue;
      // The second colon ends the line number: "src/c.ts:2: needle" becomes "src/c.ts:2". This
      // relies on the tree having no path with a colon.
      const auto second = line.find(':', line.find(':') + 1);
      found.insert(line.substr(0, second));
    }
    EXPECT_EQ(found, expected) << pattern;
  }
}

}  // namespace
}  // namespace zelto::tools
