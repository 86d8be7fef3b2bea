/*
 * Pins down how schedule text is read: parse_schedule yields either an interval in seconds or a
 * cron expression, and parse_cron turns the five fields into bit masks. Both refuse schedules
 * whose runs come closer together than five minutes. The helpers flatten a result or an error into
 * one string, with "!" in front of errors, so that one table can hold both. The last test feeds
 * canonical text back into the reader and expects an equal schedule, which is what lets a stored
 * schedule be read again.
 */
#include "runner/src/state/schedule/schedule_grammar.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <fmt/format.h>

#include "runner/src/state/schedule/cron_schedule.hpp"

namespace zelto::schedule {
namespace {

// The hints are spelled out here and not taken from the code under test, so a change to the
// wording users see fails these tests.
constexpr std::string_view interval_hint = ". Use every 30m, every 2h, or every 1d.";
constexpr std::string_view schedule_hint =
    ". Use every 30m, every 2h, every 1d, or five cron fields (minute hour day-of-month month day-of-week) like 0 9 * "
    "* 1-5.";

// The schedule's stored form, or its error text prefixed with "!".
std::string read(std::string_view text) {
  auto parsed = parse_schedule(text);
  if (!parsed.ok()) return "!" + parsed.error().message();
  // The interval is looked at first; without one the schedule is cron text. "every 2h" thus reads
  // as "7200s".
  if (parsed->interval_seconds) return std::to_string(*parsed->interval_seconds) + "s";
  return "cron " + parsed->cron;
}

TEST(ParseSchedule, ReadsIntervalsAndRefusesWhatItCannot) {
  const std::string too_often = "!" + std::string(too_often_text);
  const std::string too_long = "!" + std::string(too_long_text);
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Accepted intervals run from 5 minutes to 366 days, which is 366 * 86400 = 31622400 seconds.
  // The count 9223372036854775807 still fits 64 bits, but turning it into seconds would overflow,
  // so it must come out as too long; the twenty-digit count does not fit and is unreadable.
  // Interval errors quote the text in lower case with "every" or "@" removed, while schedule
  // errors keep the case and trim the ends.
  const Case cases[] = {
      {"", "!" + std::string(empty_schedule_text)},
      {"   ", "!" + std::string(empty_schedule_text)},
      {"every 30m", "1800s"},
      {"EVERY 2H", "7200s"},
      {"@daily", "86400s"},
      {"@hourly", "3600s"},
      {"every day", "86400s"},
      {"every 24h", "86400s"},
      {"every 1440m", "86400s"},
      {"every 2 h", "7200s"},
      {"every 1 hour", "3600s"},
      {"  every   90 mins ", "5400s"},
      {"every 7days", "604800s"},
      {"every 3 hrs", "10800s"},
      {"every 1.5h", "!Could not read the interval \"1.5h\"" + std::string(interval_hint)},
      {"EVERY 2 WEEKS", "!Could not read the interval \"2 weeks\"" + std::string(interval_hint)},
      {"every 30", "!Could not read the interval \"30\"" + std::string(interval_hint)},
      {"every h", "!Could not read the interval \"h\"" + std::string(interval_hint)},
      {"every -5m", "!Could not read the interval \"-5m\"" + std::string(interval_hint)},
      {"@weekly", "!Could not read the interval \"weekly\"" + std::string(interval_hint)},
      {"every 99999999999999999999d", "!Could not read the interval \"99999999999999999999d\"" + std::string(interval_hint)},
      {"every 4m", too_often},
      {"every minute", too_often},
      {"every 0m", too_often},
      {"every 5m", "300s"},
      {"every 366d", "31622400s"},
      {"every 367d", too_long},
      {"every 9223372036854775807d", too_long},
      {"daily", "!Could not read the schedule \"daily\"" + std::string(schedule_hint)},
      {" Weekly ", "!Could not read the schedule \"Weekly\"" + std::string(schedule_hint)},
      {"0 9 * *", "!Could not read the schedule \"0 9 * *\"" + std::string(schedule_hint)},
      {"0 9 * * * *", "!Could not read the schedule \"0 9 * * * *\"" + std::string(schedule_hint)},
      {"every", "!Could not read the schedule \"every\"" + std::string(schedule_hint)},
      {"0  9 *\t* MON,WED,FRI", "cron 0 9 * * MON,WED,FRI"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

// One cron field's values, or its error text prefixed with "!".
std::string minutes_of(std::string_view expression) {
  auto cron = parse_cron(expression);
  if (!cron.ok()) return "!" + cron.error().message();
  std::string out;
  for (unsigned i = 0; i < 60; ++i) {
    // Bit i of the mask stands for minute i. The shift binds tighter than the and, so this tests a
    // single bit.
    if (cron->minutes >> i & 1u) out += fmt::format("{}{}", out.empty() ? "" : ",", i);
  }
  return out;
}

TEST(ParseCron, ReadsFieldsAndNamesTheirFaults) {
  struct Case {
    std::string_view expression;
    std::string expected;
  };
  // A single value with a step runs on to the end of the field, so 5/20 gives 5,25,45, yet 5/1
  // stays at 5 alone. A step must fit 32 bits: 4294967296 is refused, and 4294967295 is accepted
  // but must not wrap, since 58 plus that step would come back as 57. The spacing rule looks at
  // neighbouring minutes even if the hour is fixed, so "0-12 0 * * *" is too often.
  const Case cases[] = {
      {"1,,2 * * * *", "!Empty entry in the cron field \"1,,2\"."},
      {"1, * * * *", "!Empty entry in the cron field \"1,\"."},
      {",1 * * * *", "!Empty entry in the cron field \",1\"."},
      {"*/0 * * * *", "!Bad step in \"*/0\"."},
      {"*/x * * * *", "!Bad step in \"*/x\"."},
      {"*/ * * * *", "!Bad step in \"*/\"."},
      {"*/+ * * * *", "!Bad step in \"*/+\"."},
      {"*/4294967296 * * * *", "!Bad step in \"*/4294967296\"."},
      {"10-5 * * * *", "!The range \"10-5\" runs backwards."},
      {"-5 * * * *", "!Could not read \"\" in the cron expression."},
      {"5- * * * *", "!Could not read \"\" in the cron expression."},
      {"x-y * * * *", "!Could not read \"x\" in the cron expression."},
      {"60 * * * *", "!60 is out of range (0-59) in the cron expression."},
      {"0 24 * * *", "!24 is out of range (0-23) in the cron expression."},
      {"0 0 0 * *", "!0 is out of range (1-31) in the cron expression."},
      {"0 0 * 13 *", "!13 is out of range (1-12) in the cron expression."},
      {"0 0 * * 8", "!8 is out of range (0-7) in the cron expression."},
      {"0 0 * septembers *", "!Could not read \"septembers\" in the cron expression."},
      {"0 0 * * 99999999999", "!Could not read \"99999999999\" in the cron expression."},
      {"5/1 * * * *", "5"},
      {"5/20 * * * *", "5,25,45"},
      {"10-50/20 * * * *", "10,30,50"},
      {"*/+15 * * * *", "0,15,30,45"},
      {"+7 * * * *", "7"},
      {"*/5 * * * *", "0,5,10,15,20,25,30,35,40,45,50,55"},
      {"58-59/4294967295 * * * *", "58"},
      {"*/4 * * * *", "!" + std::string(too_often_text)},
      {"* * * * *", "!" + std::string(too_often_text)},
      {"0-12 0 * * *", "!" + std::string(too_often_text)},
  };
  for (const Case& c : cases) EXPECT_EQ(minutes_of(c.expression), c.expected) << c.expression;
}

TEST(ParseCron, ReadsNamesFlagsAndSunday) {
  auto names = parse_cron("0 9 * january,jun2,DEC MON,wed,Fri");
  ASSERT_TRUE(names.ok()) << names.error().message();
  // Bit 1 is January and bit 12 December, so bit 0 stays unused. Case does not matter in names,
  // and "jun2" reads as June.
  EXPECT_EQ(names->months, (1u << 1) | (1u << 6) | (1u << 12));
  EXPECT_EQ(names->weekdays, (1u << 1) | (1u << 3) | (1u << 5));
  EXPECT_EQ(names->text, "0 9 * january,jun2,DEC MON,wed,Fri");
  EXPECT_FALSE(names->day_restricted);
  EXPECT_TRUE(names->weekday_restricted);

  auto sunday = parse_cron("0 9 */1 * 7");
  ASSERT_TRUE(sunday.ok());
  // Sunday may be written 0 or 7, and both land on bit 0.
  EXPECT_EQ(sunday->weekdays, 1u);
  EXPECT_TRUE(sunday->day_restricted);
  // Days start at 1, so bits 1 to 31 are set and bit 0 is clear.
  EXPECT_EQ(sunday->days, 0xFFFFFFFEu);

  auto range = parse_cron("0 9 * * 5-7");
  ASSERT_TRUE(range.ok());
  // The 7 becomes bit 0 after the range is walked; turning it into 0 beforehand would make 5-7 run
  // backwards.
  EXPECT_EQ(range->weekdays, (1u << 0) | (1u << 5) | (1u << 6));
  auto sun = parse_cron("0 9 * * sun-sat");
  ASSERT_TRUE(sun.ok());
  EXPECT_EQ(sun->weekdays, 0x7Fu);
}

TEST(ParseSchedule, CanonicalTextReadsBackTheSameSchedule) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 500; ++i) {
    // The upper end is 366 * 1440 = 527040 minutes, so both ends are the limits the reader accepts
    // and no drawn value may be refused.
    const std::int64_t minutes = std::uniform_int_distribution<std::int64_t>(5, 527040)(random);
    const roster::Schedule interval{minutes * 60, {}};
    auto back = parse_schedule(roster::canonical_schedule_text(interval));
    ASSERT_TRUE(back.ok()) << minutes;
    EXPECT_EQ(*back, interval) << roster::canonical_schedule_text(interval);
  }
  // One row per cron field, in the order minute, hour, day, month, weekday. Each piece is valid by
  // itself, so a random pick from each row makes a readable expression.
  const char* pieces[][5] = {
      {"0", "*/5", "5/20", "10-50/20", "1,2,3"},
      {"*", "9", "9-17", "*/6", "0,12"},
      {"*", "1", "1,15", "*/1", "10-20"},
      {"*", "jan", "Feb-Jun", "*/3", "12"},
      {"*", "1-5", "MON,wed", "0,7", "sat"},
  };
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (const auto& field : pieces) {
      if (!text.empty()) text += ' ';
      text += field[std::uniform_int_distribution<int>(0, 4)(random)];
    }
    auto first = parse_schedule(text);
    if (!first.ok()) {
      // The spacing rule is the one refusal allowed here, as with the minutes "1,2,3"; any other
      // error means a valid piece was misread.
      EXPECT_EQ(first.error().message(), too_often_text) << text;
      continue;
    }
    auto back = parse_schedule(roster::canonical_schedule_text(*first));
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, *first) << text;
  }
  // What the interval-only reader used to store.
  for (const char* stored : {"every 90m", "every 2h", "every 1d", "every 5m", "every 366d"}) {
    EXPECT_TRUE(parse_schedule(stored).ok()) << stored;
  }
}

}  // namespace
}  // namespace zelto::schedule
