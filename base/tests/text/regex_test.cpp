#include "base/src/text/regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelto {
namespace {

TEST(Regex, SearchesWithUnicodeClassesAndCaseFolding) {
  struct Case {
    const char* pattern;
    std::string_view text;
    bool matches;
  } cases[] = {
      {"429", "14290 tokens", true},
      {"(?i)service.?unavailable", "503 SERVICE UNAVAILABLE", true},
      {"(?i)straße", "STRASSE", false},    // full folding is not simple folding
      {"(?i)σ", "Σ", true},                // Unicode simple case folding
      {"\\d+ tokens", "٣٤ tokens", true},  // Arabic-Indic digits are digits
      {"a\\sb", "a\u00a0b", true},         // no-break space is white space
      {"^abc", "xabc", false},
      {"a.b", "a\nb", false},
      {"a.b", "a\rb", true},  // only LF ends a line
      {"x", "", false},
      {"", "", true},
      {"b", std::string_view("a\xff" "b", 3), true},  // invalid UTF-8 is searched, not refused
  };
  for (const auto& c : cases) {
    auto regex = Regex::compile(c.pattern);
    ASSERT_TRUE(regex.ok()) << c.pattern;
    EXPECT_EQ(regex->search(c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, ReportsACompileError) {
  auto regex = Regex::compile("(abc");
  ASSERT_FALSE(regex.ok());
  EXPECT_EQ(regex.error().message(), "missing closing parenthesis at offset 4");
}

TEST(Regex, AHitLimitCountsAsNoMatch) {
  // Catastrophic backtracking: nested quantifiers against a text that fails
  // at the very end.
  auto regex = Regex::compile("^(a+)+$", RegexOptions{.match_limit = 10'000, .depth_limit = 10'000});
  ASSERT_TRUE(regex.ok());
  EXPECT_FALSE(regex->search(std::string(40, 'a') + "b"));
  EXPECT_TRUE(regex->search(std::string(40, 'a')));
}

TEST(Regex, CaselessFoldsUnicodeCase) {
  struct Case {
    const char* pattern;
    std::string_view text;
    bool matches;
  } cases[] = {
      {R"(\bpin\b)", "your PIN:", true},
      {"σ", "Σ", true},
      {"ǆ", "ǅ", true},  // title case folds too
      {"straße", "STRASSE", false},
  };
  for (const auto& c : cases) {
    auto regex = Regex::compile(c.pattern, {.caseless = true});
    ASSERT_TRUE(regex.ok()) << c.pattern;
    EXPECT_EQ(regex->search(c.text), c.matches) << c.pattern << " on " << c.text;
    auto sensitive = Regex::compile(c.pattern);
    ASSERT_TRUE(sensitive.ok()) << c.pattern;
    EXPECT_FALSE(sensitive->search(c.text)) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, CapturesMarkGroupsThatTookNoPart) {
  auto regex = Regex::compile("^(a)|(b)(c)?$");
  ASSERT_TRUE(regex.ok());
  auto groups = regex->captures("b");
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 4u);
  EXPECT_EQ((*groups)[0], "b");
  EXPECT_FALSE((*groups)[1]);
  EXPECT_EQ((*groups)[2], "b");
  EXPECT_FALSE((*groups)[3]);
  EXPECT_FALSE(regex->captures("z"));
}

TEST(Regex, FindGivesOffsetsFromAStartThatStillSeesWhatLiesBefore) {
  auto words = Regex::compile("\\b(\\w)(\\w*)(x)?");
  ASSERT_TRUE(words.ok());
  const std::string_view text = "ab cdé";
  auto first = words->find(text);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Regex::Groups{Regex::Span{0, 2}, Regex::Span{0, 1}, Regex::Span{1, 2}, std::nullopt}));
  // From inside "ab" no word starts before "cdé": \b sees the "a".
  auto second = words->find(text, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[0], (Regex::Span{3, 7}));
  EXPECT_FALSE(words->find(text, 7));
  EXPECT_FALSE(words->find(text, 8));

  // More groups than a thread's shared match data holds.
  auto many = Regex::compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)");
  ASSERT_TRUE(many.ok());
  auto all = many->find("xabcdefghijkl");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 13u);
  EXPECT_EQ((*all)[12], (Regex::Span{12, 13}));
}

TEST(Regex, KnowsABytePairEveryMatchHolds) {
  using Bytes = Regex::RequiredByte;
  struct Case {
    const char* pattern;
    bool caseless;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"needle", false, Bytes{'n', 'n'}},  // of "n" and "e", the rarer
      {"ZQXJ_TOKEN", false, Bytes{'Z', 'Z'}},
      {"[ab]c", false, Bytes{'c', 'c'}},
      {"é+", false, Bytes{0xC3, 0xC3}},
      {"^$", false, std::nullopt},
      {"a|b", false, std::nullopt},
      {"x(?=y)", false, Bytes{'x', 'X'}},  // any "(?" may switch folding on
      {"(?i)needle", false, Bytes{'n', 'N'}},
      {"zq_rare", true, Bytes{'z', 'Z'}},
      {"_x", true, Bytes{'_', '_'}},
      {"é", true, std::nullopt},  // a folded non-ASCII unit is unknown bytes
      {"éa", true, Bytes{'a', 'A'}},
      {"k", true, std::nullopt},   // K also folds to U+212A
      {"s", true, std::nullopt},   // S also folds to U+017F
  };
  for (const auto& c : cases) {
    auto regex = Regex::compile(c.pattern, {.caseless = c.caseless});
    ASSERT_TRUE(regex.ok()) << c.pattern;
    EXPECT_EQ(regex->required_byte(), c.bytes) << c.pattern;
  }
}

TEST(Regex, AnEscapedTextMatchesOnlyItself) {
  const std::string texts[] = {"a.b", "(", "[x]{2}", "\\E\\Q", "^$|*+?", "#  x", "ünï ċode", "tab\there"};
  for (const auto& text : texts) {
    auto regex = Regex::compile(regex_escape(text));
    ASSERT_TRUE(regex.ok()) << text << ": " << regex.error().message();
    EXPECT_TRUE(regex->search(text)) << text;
    const std::string framed = "<" + text + ">";
    auto groups = regex->captures(framed);
    ASSERT_TRUE(groups) << text;
    EXPECT_EQ((*groups)[0], text);
  }
  auto dot = Regex::compile(regex_escape("a.b"));
  ASSERT_TRUE(dot.ok());
  EXPECT_FALSE(dot->search("axb"));
}

}  // namespace
}  // namespace zelto
