/*
 * Pins down the short texts that describe a turn: snippets, shortened counts, joined names, a
 * summary and reply times. The tests compare exact strings, and the table rows print their input
 * when they fail. The time test fixes the zone first, since its cases depend on the days when the
 * clocks change there.
 */
#include "cli/src/turn_inputs/turn_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/src/memory/local_time.hpp"
#include "cli/tests/support/local_zone.hpp"

namespace zelto::turn {
namespace {

TEST(TurnTexts, CompactSnippet) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  // The limit counts the characters kept, and the ellipsis comes on top: limit 5 keeps all of
  // hello and adds it. In the second row the collapsed text is exactly 11 characters, so nothing
  // is cut.
  const Case cases[] = {
      {"a\n\n  b", 10, "a b"},
      {"  hello   world  ", 11, "hello world"},
      {"hello world", 6, "hello\u2026"},  // the cut ends on a space, which goes
      {"hello world", 5, "hello\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},  // characters, not bytes
      {"a\u00a0b\u3000c", 10, "a b c"},                       // Unicode white space splits
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_snippet(c.text, c.n), c.expected) << c.text;
}

TEST(TurnTexts, FirstLineSnippet) {
  struct Case {
    std::string text;
    std::size_t n;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"\nSecond line", 10, std::nullopt},
      {"   \nSecond", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"  First line  \nSecond", 20, "First line"},
      {"abcde fghij", 6, "abcde \u2026"},  // no trim after the cut
      {"abcdef", 6, "abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_line_snippet(c.text, c.n), c.expected) << c.text;
}

TEST(TurnTexts, FormatCountShort) {
  // Thousands are cut down, so 1999 stays 1k, while millions are rounded to one decimal. 1.25 is
  // an exact tie and goes to the even 1.2; 1.35 as a double lies just above the tie and gives 1.4.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"},        {999, "999"},       {1000, "1k"},        {1999, "1k"},        {12345, "12k"},
      {999999, "999k"}, {1000000, "1.0M"}, {1234567, "1.2M"}, {1250000, "1.2M"}, {1350000, "1.4M"},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(format_count_short(n), expected) << n;
}

TEST(TurnTexts, JoinWithAnd) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(join_with_and(Names{}), "");
  EXPECT_EQ(join_with_and(Names{"a"}), "a");
  EXPECT_EQ(join_with_and(Names{"a", "b"}), "a and b");
  EXPECT_EQ(join_with_and(Names{"a", "b", "c"}), "a, b, and c");
}

TEST(TurnTexts, SummarizeTurn) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(summarize_turn("  Done  ", Names{}, false), "said \"Done\"");
  EXPECT_EQ(summarize_turn("Done", Names{"read", "bash"}, true),
            "said \"Done\" \u00b7 used read, bash \u00b7 the turn failed");
  // A blank reply and an empty name list each drop their part; when the turn did not fail either,
  // nothing is left and the result is none.
  EXPECT_EQ(summarize_turn(" \n", Names{}, true), "the turn failed");
  EXPECT_EQ(summarize_turn("", Names{}, false), std::nullopt);
}

TEST(TurnTexts, DescribeReplyTimeInBerlin) {
  testing::LocalZone zone("Europe/Berlin");
  // 2024-03-31 is the day the clocks go forward (02:00 -> 03:00).
  const std::int64_t now = *memory::local_timestamp("2024-03-31", "12:00");
  const std::int64_t midnight = memory::start_of_local_day(now);
  struct Case {
    std::int64_t t;
    std::string expected;
  };
  const Case cases[] = {
      {now, "today 12:00"},
      {midnight, "today 00:00"},
      {*memory::local_timestamp("2024-03-31", "03:30"), "today 03:30"},
      {midnight - 60, "yesterday 23:59"},
      {midnight - 86400, "yesterday 00:00"},
      {midnight - 86400 - 60, "2024-03-29 23:59"},
      {midnight - 2 * 86400, "2024-03-29 00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_reply_time(c.t, now), c.expected) << c.t;

  // The autumn change: 2024-10-27 has 25 hours.
  const std::int64_t autumn = *memory::local_timestamp("2024-10-28", "09:00");
  const std::int64_t autumn_midnight = memory::start_of_local_day(autumn);
  // Going back 86400 seconds from Monday's midnight lands on 01:00, because Sunday had 25 hours.
  // 90000 seconds reach Sunday's own midnight, which is written as a date although it is the day
  // before.
  EXPECT_EQ(describe_reply_time(autumn_midnight - 86400, autumn), "yesterday 01:00");
  EXPECT_EQ(describe_reply_time(autumn_midnight - 90000, autumn), "2024-10-27 00:00");
}

}  // namespace
}  // namespace zelto::turn
