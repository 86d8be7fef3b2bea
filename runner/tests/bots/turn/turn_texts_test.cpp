/*
 * Pins the short texts that describe a turn: snippets of messages, compact counts, lists of names,
 * a one-line summary and the local time of a reply. Hand-written tables fix the exact wording and
 * the edge cases. Two later tests compare the same functions with outside sources, the Unicode
 * property list and the date command. Reply times depend on the process's time zone, so those
 * tests create a LocalZone before they compute a timestamp.
 */
#include "runner/src/bots/turn/turn_texts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include <string>
#include <vector>

#include "base/src/text/utf8.hpp"
#include "runner/src/bots/memory/local_time.hpp"
#include "runner/tests/support/local_zone.hpp"

namespace zelto::turn {
namespace {

// The limit applies after white space is collapsed and trimmed: "  hello   world  " has 17
// characters but shrinks to 11, so a limit of 11 leaves it uncut. The ellipsis comes on top of the
// limit, so a cut at 5 gives six characters.
TEST(TurnTexts, CompactSnippet) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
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

// A blank first line gives nullopt even when a later line has text, so the snippet never moves on
// to the second line. A text of exactly n characters gets no ellipsis.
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

// Thousands are cut down, so 1999 stays "1k" and 999999 does not become a million. Millions are
// rounded to one decimal as a double: 1.25 is exact and ties to the even digit, giving 1.2, while
// the double nearest 1.35 lies just above it and gives 1.4.
TEST(TurnTexts, FormatCountShort) {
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

// A part with nothing to say is left out together with its separator, and nullopt means that no
// part was left. Text of white space alone counts as no text.
TEST(TurnTexts, SummarizeTurn) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(summarize_turn("  Done  ", Names{}, false), "said \"Done\"");
  EXPECT_EQ(summarize_turn("Done", Names{"read", "bash"}, true),
            "said \"Done\" \u00b7 used read, bash \u00b7 the turn failed");
  EXPECT_EQ(summarize_turn(" \n", Names{}, true), "the turn failed");
  EXPECT_EQ(summarize_turn("", Names{}, false), std::nullopt);
}

TEST(TurnTexts, DescribeReplyTimeInBerlin) {
  testing::LocalZone zone("Europe/Berlin");
  // 2024-03-31 is the day the clocks go forward (02:00 -> 03:00).
  const std::int64_t now = *memory::local_timestamp("2024-03-31", "12:00");
  // The cases count back from midnight, not from noon: the skipped hour puts noon only 11 hours
  // after midnight. The day before has its usual 24 hours, so midnight - 86400 is 00:00 on the
  // 30th.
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
  // Going back 86400 seconds from this midnight reaches 01:00, because the 25-hour day is 90000
  // seconds long. The word "yesterday" covers just those 86400 seconds, so the day's first
  // midnight is written as a date.
  const std::int64_t autumn_midnight = memory::start_of_local_day(autumn);
  EXPECT_EQ(describe_reply_time(autumn_midnight - 86400, autumn), "yesterday 01:00");
  EXPECT_EQ(describe_reply_time(autumn_midnight - 90000, autumn), "2024-10-27 00:00");
}

}  // namespace
}  // namespace zelto::turn

namespace zelto::turn {
namespace {

// Every White_Space code point of the UCD (Debian's unicode-data) splits
// words in the snippets; the code points next to them do not.
TEST(TurnTexts, SnippetsSplitAtEveryUnicodeWhiteSpace) {
  std::ifstream file("/usr/share/unicode/PropList.txt");
  ASSERT_TRUE(file) << "unicode-data is not installed";
  std::set<char32_t> white;
  for (std::string line; std::getline(file, line);) {
    if (line.find("; White_Space") == std::string::npos) continue;
    const std::size_t dots = line.find("..");
    // The first code point ends at a dot in a range line and at a space in a single one.
    const char32_t first = static_cast<char32_t>(std::stoul(line.substr(0, line.find_first_of(". ")), nullptr, 16));
    // A ".." counts as a range only before the semicolon; after it, the dots belong to the line's
    // trailing remark.
    const char32_t last = dots != std::string::npos && dots < line.find(';')
                              ? static_cast<char32_t>(std::stoul(line.substr(dots + 2), nullptr, 16))
                              : first;
    for (char32_t c = first; c <= last; ++c) white.insert(c);
  }
  ASSERT_EQ(white.size(), 25u);
  // The upper bound lies just past U+3000, the highest white space code point.
  for (char32_t c = 1; c < 0x3100; ++c) {
    // Surrogates have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "a";
    text::append_utf8(text, c);
    text += "b";
    const bool splits = compact_snippet(text, 10) == "a b";
    EXPECT_EQ(splits, white.contains(c)) << std::hex << static_cast<std::uint32_t>(c);
    // Dropping the "a" puts the white space at the front, where it must be trimmed. A newline
    // would end an empty first line instead; other separators, such as U+2028, do not end the
    // line.
    if (white.contains(c) && c != '\n') {
      EXPECT_EQ(first_line_snippet(text.substr(1), 10), "b") << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

// GNU date, under the same TZ, is the oracle of local dates and times.
TEST(TurnTexts, ReplyTimesMatchGnuDate) {
  testing::LocalZone zone("Europe/Berlin");
  const std::int64_t now = *memory::local_timestamp("2024-10-29", "08:00");
  // The last three times fall before the autumn change, so they need the summer offset although
  // now is in winter time. For example, now - 200000 is 01:26 on the 27th.
  for (std::int64_t t : {now - 1, now - 100000, now - 200000, now - 3 * 86400 - 1800, now - 400 * 86400}) {
    const std::string command = "TZ=Europe/Berlin date -d @" + std::to_string(t) + " +'%F %R'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[64] = {};
    const std::size_t read = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    std::string oracle(buffer, read);
    while (!oracle.empty() && oracle.back() == '\n') oracle.pop_back();
    const std::string said = describe_reply_time(t, now);
    // The date and its space take 11 characters, so the clock starts at index 11. Relative texts
    // can be compared by their clock alone.
    const std::string clock = oracle.substr(11);
    if (said.starts_with("today ") || said.starts_with("yesterday ")) {
      EXPECT_TRUE(said.ends_with(clock)) << said << " vs " << oracle;
    } else {
      EXPECT_EQ(said, oracle);
    }
  }
}

}  // namespace
}  // namespace zelto::turn
