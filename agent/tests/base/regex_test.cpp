/*
 * Compiles small patterns and runs them on short subjects to pin how Regex reports a bad pattern,
 * treats Unicode text, marks unused groups and gives up on costly matches.
 */
#include "agent/src/base/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto {
namespace {

TEST(Regex, CompileFailureNamesTheOffset) {
  auto bad = Regex::compile("a(b");
  ASSERT_FALSE(bad);
  // The pattern is three bytes long, so offset 3 is its end, where the parenthesis was still
  // awaited.
  EXPECT_EQ(bad.error().message(), "missing closing parenthesis at offset 3");
}

TEST(Regex, SearchIsUnicodeAware) {
  struct Case {
    const char* pattern;
    RegexOptions options;
    std::string subject;
    bool found;
  } const cases[] = {
      {R"(\bpin\b)", {}, "your PIN", false},
      {R"(\bpin\b)", {.caseless = true}, "your PIN:", true},
      {R"(^\d+$)", {}, "\xD9\xA3", true},       // ARABIC-INDIC DIGIT THREE
      {R"(\bword\b)", {}, "\xC3\xA9word", false},  // é is a word character
      {"x", {}, "\xFF\xFEx", true},              // invalid UTF-8 elsewhere
  };
  for (const auto& c : cases) {
    auto regex = Regex::compile(c.pattern, c.options);
    ASSERT_TRUE(regex) << c.pattern;
    EXPECT_EQ(regex->search(c.subject), c.found) << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, CapturesMarkGroupsThatTookNoPart) {
  auto regex = Regex::compile("^(a)|(b)(c)?$");
  ASSERT_TRUE(regex);
  auto groups = regex->captures("b");
  ASSERT_TRUE(groups);
  // Entry 0 is the whole match, followed by the three groups. "b" matches through the second
  // alternative, so group 1 stays empty, as does the optional group 3.
  ASSERT_EQ(groups->size(), 4u);
  EXPECT_EQ((*groups)[0], "b");
  EXPECT_FALSE((*groups)[1]);
  EXPECT_EQ((*groups)[2], "b");
  EXPECT_FALSE((*groups)[3]);
  EXPECT_FALSE(regex->captures("z"));
}

TEST(Regex, MatchLimitCountsAsNoMatch) {
  auto regex = Regex::compile("(a+)+$", {.match_limit = 10000});
  ASSERT_TRUE(regex);
  // Nested repeats can split 40 letters in exponentially many ways before failing at "b", so the
  // limit ends the search.
  EXPECT_FALSE(regex->search(std::string(40, 'a') + "b"));
  EXPECT_TRUE(regex->search("aaa"));
}

}  // namespace
}  // namespace zelto
