#include "runner/src/bots/review/review_texts.hpp"

#include <gtest/gtest.h>

namespace zelto::review {
namespace {

TEST(ClipText, TrimsCountsScalarValuesAndMarksTheCut) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  hello  ", 5, "hello"},
      {"\u3000hello\n", 10, "hello"},
      {"hello world", 5, "hello…"},
      // Nothing is trimmed after the cut: the space before it stays.
      {"hello world", 6, "hello …"},
      {"ééééé", 4, "éééé…"},
      {"日本語テキスト", 3, "日本語…"},
      {"", 3, ""},
      {"   ", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_text(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

TEST(SquashText, CollapsesWhiteSpaceRunsBeforeClipping) {
  EXPECT_EQ(squash_text("  ls\t-la \n\n /tmp  "), "ls -la /tmp");
  const std::string words(150, 'a');
  // 150 + 1 + 150 = 301 characters once squashed: cut at 300.
  EXPECT_EQ(squash_text(words + "\n\n\n" + words), words + " " + std::string(149, 'a') + "…");
  EXPECT_EQ(squash_text(words + "\n\n\n" + std::string(149, 'a')), words + " " + std::string(149, 'a'));
}

TEST(PermissionDecisionText, ExactWordsOnly) {
  struct Case {
    std::optional<std::string_view> decision;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"allowed", "User allowed it."},
      {"always", "User allowed it."},
      {"denied", "User did not allow it."},
      {"Allowed", std::nullopt},
      {" denied", std::nullopt},
      {"pending", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permission_decision_text(c.decision), c.expected) << c.decision.value_or("(absent)");
  }
}

}  // namespace
}  // namespace zelto::review
