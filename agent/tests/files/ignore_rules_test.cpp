/*
 * Checks that ignore files are read line by line with git's meaning. Each case parses a small file
 * into IgnoreRules and asks match about one path, with three possible answers: ignore, whitelist
 * for a line that starts with a bang, and none when no line speaks about the path. A second test
 * checks which lines count as rules at all.
 */
#include "agent/src/files/ignore_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::tools {
namespace {

TEST(IgnoreRules, ReadsLinesAsGitDoes) {
  struct Case {
    const char* name;
    std::string file;
    std::string path;
    // The paths carry no trailing slash, so this flag alone tells a folder from a file. The line
    // "build/" ignores a/build when it is true and says nothing when it is false.
    bool is_folder;
    IgnoreMatch expected;
  };
  using M = IgnoreMatch;
  // Order matters: with "*.log" then "!keep.log" both lines match keep.log and the later one gives
  // whitelist, while the reverse order gives ignore. A slash at the start or in the middle ties a
  // line to the top folder, so a/b does not match x/a/b; a slash only at the end does not.
  const Case cases[] = {
      {"a name matches at any depth", "x.log\n", "a/b/x.log", false, M::ignore},
      {"a star line", "*.log\n", "a/x.log", false, M::ignore},
      {"no line", "*.log\n", "a/x.txt", false, M::none},
      {"a comment", "#x\n", "#x", false, M::none},
      {"an escaped hash", "\\#x\n", "#x", false, M::ignore},
      {"an escaped bang", "\\!x\n", "!x", false, M::ignore},
      {"trailing spaces go", "x   \n", "x", false, M::ignore},
      {"an escaped trailing space stays", "x\\ \n", "x ", false, M::ignore},
      {"an escaped trailing space is needed", "x\\ \n", "x", false, M::none},
      {"inner spaces stay", "a b\n", "a b", false, M::ignore},
      {"a tab is no space", "x\t\n", "x", false, M::none},
      {"negation re-includes", "*.log\n!keep.log\n", "keep.log", false, M::whitelist},
      {"the last line decides", "!keep.log\n*.log\n", "keep.log", false, M::ignore},
      {"folders only: a folder", "build/\n", "a/build", true, M::ignore},
      {"folders only: a file", "build/\n", "a/build", false, M::none},
      {"a leading slash anchors", "/top\n", "top", false, M::ignore},
      {"a leading slash anchors: deeper", "/top\n", "a/top", false, M::none},
      {"a middle slash anchors", "a/b\n", "a/b", false, M::ignore},
      {"a middle slash anchors: deeper", "a/b\n", "x/a/b", false, M::none},
      {"leading **/", "**/cache\n", "x/y/cache", true, M::ignore},
      {"leading **/ at the top", "**/cache\n", "cache", false, M::ignore},
      {"trailing /**", "logs/**\n", "logs/a/b", false, M::ignore},
      {"trailing /** is not the folder", "logs/**\n", "logs", true, M::none},
      {"middle /**/", "a/**/z\n", "a/b/c/z", false, M::ignore},
      {"middle /**/ with none between", "a/**/z\n", "a/z", false, M::ignore},
      {"a star does not cross folders", "a/*.c\n", "a/b/x.c", false, M::none},
      {"CRLF lines", "x.log\r\ny.log\r\n", "y.log", false, M::ignore},
      {"a byte order mark", "\xEF\xBB\xBFx.log\n", "x.log", false, M::ignore},
      {"no final line feed", "a\nb", "b", false, M::ignore},
      {"a bad line never matches", "[x\nok\n", "[x", false, M::none},
      {"a lone bang says nothing", "!\n", "!", false, M::none},
      {"a lone slash says nothing", "/\n", "x", true, M::none},
      {"braces are ordinary", "{a,b}\n", "{a,b}", false, M::ignore},
      {"case matters", "README\n", "readme", false, M::none},
  };
  for (const auto& c : cases) {
    // parse hands back rules, not an error, so a line that cannot be compiled must not spoil its
    // neighbours or match by its plain text.
    const IgnoreRules rules = IgnoreRules::parse(c.file);
    EXPECT_EQ(rules.match(c.path, c.is_folder), c.expected) << c.name;
  }
}

TEST(IgnoreRules, CountsItsRules) {
  // Of the six lines the comment, the empty one and the one of two spaces are no rules. That
  // leaves *.o, !main.o and build/, and the whitelist line is counted within those three.
  const IgnoreRules rules = IgnoreRules::parse("# header\n\n*.o\n!main.o\n  \nbuild/\n");
  EXPECT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules.whitelist_count(), 1u);
  EXPECT_TRUE(IgnoreRules::parse("# only a comment\n").empty());
}

}  // namespace
}  // namespace zelto::tools
