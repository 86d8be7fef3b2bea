#include "agent/src/text/regex.hpp"

#include <gtest/gtest.h>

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
  auto regex = Regex::compile("^(a+)+$", RegexLimits{.match_limit = 10'000, .depth_limit = 10'000});
  ASSERT_TRUE(regex.ok());
  EXPECT_FALSE(regex->search(std::string(40, 'a') + "b"));
  EXPECT_TRUE(regex->search(std::string(40, 'a')));
}

}  // namespace
}  // namespace zelto
