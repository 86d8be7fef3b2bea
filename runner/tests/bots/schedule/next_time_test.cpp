/*
 * Tests next_cron_time, the search for the first minute after a given time that fits a cron
 * expression in a time zone. It is approached in three ways: a table of chosen times, random
 * expressions checked minute by minute against the schedule's own fields, and random expressions
 * compared with croniter. The table's local times are worked out with the date library, so they do
 * not lean on the LocalZone being searched. Both random tests use fixed seeds.
 */
#include "runner/src/bots/schedule/next_time.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <tuple>
#include <vector>
#include <string>

#include <date/tz.h>

#include "base/tests/support/python_oracle.hpp"
#include "runner/src/bots/schedule/zone_file.hpp"

namespace zelto::schedule {
namespace {

using std::chrono::seconds;

// Unix seconds of a local wall time (the earlier one when it repeats).
std::int64_t at(const char* zone, int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  const date::local_seconds local = date::local_days(date::year(y) / mo / d) + std::chrono::hours(h) +
                                    std::chrono::minutes(mi) + seconds(s);
  // choose::earliest settles a wall time that occurs twice; without it to_sys throws for such a
  // time.
  return date::locate_zone(zone)->to_sys(local, date::choose::earliest).time_since_epoch().count();
}

CronSchedule cron(std::string_view text) {
  auto parsed = parse_cron(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : CronSchedule{};
}

std::optional<std::int64_t> next(const char* zone, std::string_view text, std::int64_t after) {
  LocalZone local(find_time_zone(zone).value());
  return next_cron_time(cron(text), after, local);
}

TEST(NextCronTime, FindsTheNextMatchingMinute) {
  struct Case {
    const char* name;
    const char* zone;
    std::string_view text;
    std::int64_t after;
    std::optional<std::int64_t> expected;
  };
  // The search covers a limited span. From 1 March 2026 the next 29 February is 730 days away and
  // is found; from 1 March 2028 it is 1,460 days away and is not. Starts near or beyond the ends
  // of the calendar also give nothing, and 253'400'000'000 is still in December 9999.
  const char* utc = "UTC";
  // Berlin skips 2:00 to 3:00 on 30 March 2025, so 2:30 does not exist that day and the run falls
  // on the 31st. On 26 October that hour comes twice, and a 2:30 schedule runs in both, 3,600
  // seconds apart. Lord Howe jumps from 2:00 to 2:30 on 5 October, which skips 2:15.
  const char* berlin = "Europe/Berlin";
  const Case cases[] = {
      {"on the minute is not its own next", utc, "0 9 * * *", at(utc, 2027, 1, 4, 9, 0), at(utc, 2027, 1, 5, 9, 0)},
      {"seconds before the minute", utc, "0 9 * * *", at(utc, 2027, 1, 4, 8, 59, 30), at(utc, 2027, 1, 4, 9, 0)},
      {"31 February never comes", utc, "0 0 31 2 *", at(utc, 2027, 1, 1, 0, 0), std::nullopt},
      {"29 February within the window", utc, "0 0 29 2 *", at(utc, 2026, 3, 1, 0, 0), at(utc, 2028, 2, 29, 0, 0)},
      {"29 February past the window", utc, "0 0 29 2 *", at(utc, 2028, 3, 1, 0, 0), std::nullopt},
      {"first of the month or Monday (Monday)", utc, "0 9 1 * 1", at(utc, 2027, 1, 2, 0, 0),
       at(utc, 2027, 1, 4, 9, 0)},
      {"first of the month or Monday (the 1st)", utc, "0 9 1 * 1", at(utc, 2027, 1, 26, 0, 0),
       at(utc, 2027, 2, 1, 9, 0)},
      {"*/1 days match every day", utc, "0 9 */1 * 1", at(utc, 2027, 1, 2, 12, 0), at(utc, 2027, 1, 3, 9, 0)},
      {"weekday 7 is Sunday", utc, "0 9 * * 7", at(utc, 2027, 1, 1, 0, 0), at(utc, 2027, 1, 3, 9, 0)},
      {"minute steps inside the hour", utc, "*/15 9 * * *", at(utc, 2027, 1, 4, 9, 16), at(utc, 2027, 1, 4, 9, 30)},
      {"last minute of the year", utc, "59 23 31 12 *", at(utc, 2027, 6, 1, 0, 0), at(utc, 2027, 12, 31, 23, 59)},
      {"before 1970", utc, "0 0 * * *", -90, 0},
      {"past year 9999", utc, "0 0 * * *", 253'400'000'000, std::nullopt},
      {"a hostile stored time", utc, "0 0 * * *", 9'000'000'000'000'000'000, std::nullopt},
      {"before year 1", utc, "0 0 * * *", -9'000'000'000'000'000'000, std::nullopt},
      {"spring: a skipped time runs the next day", berlin, "30 2 * * *", at(berlin, 2025, 3, 29, 12, 0),
       at(berlin, 2025, 3, 31, 2, 30)},
      {"spring: the hour after the jump", berlin, "0 3 * * *", at(berlin, 2025, 3, 30, 0, 0),
       at(berlin, 2025, 3, 30, 3, 0)},
      {"autumn: the first of the repeated times", berlin, "30 2 * * *", at(berlin, 2025, 10, 26, 0, 0),
       at(berlin, 2025, 10, 26, 2, 30)},
      {"autumn: then the second, an hour later", berlin, "30 2 * * *", at(berlin, 2025, 10, 26, 2, 30),
       at(berlin, 2025, 10, 26, 2, 30) + 3600},
      {"autumn: then the next day", berlin, "30 2 * * *", at(berlin, 2025, 10, 26, 2, 30) + 3600,
       at(berlin, 2025, 10, 27, 2, 30)},
      {"Lord Howe's half-hour change", "Australia/Lord_Howe", "15 2 * * *",
       at("Australia/Lord_Howe", 2025, 10, 4, 12, 0), at("Australia/Lord_Howe", 2025, 10, 6, 2, 15)},
  };
  for (const Case& c : cases) EXPECT_EQ(next(c.zone, c.text, c.after), c.expected) << c.name;
}

TEST(NextCronTime, ResultsMatchAndNothingEarlierDoes) {
  const char* zones[] = {"UTC", "America/New_York", "Europe/Berlin", "Australia/Lord_Howe"};
  const char* minute_pieces[] = {"0", "*/5", "7,37", "10-50/20", "59"};
  const char* hour_pieces[] = {"*", "9", "0-3", "*/6", "1,2,3"};
  const char* day_pieces[] = {"*", "*", "1", "13,31", "*/10"};
  const char* month_pieces[] = {"*", "*", "feb", "3-4", "10,11"};
  const char* weekday_pieces[] = {"*", "*", "1-5", "sun", "6,0"};
  std::mt19937_64 random(11);
  // The index runs from 0 to 4, so the arrays of pieces must hold five each: a sixth would not be
  // picked, and a shorter array would be read past its end.
  const auto pick = [&](const auto& pieces) { return std::string(pieces[std::uniform_int_distribution<int>(0, 4)(random)]); };
  for (int i = 0; i < 400; ++i) {
    const char* zone = zones[i % 4];
    const std::string text = pick(minute_pieces) + " " + pick(hour_pieces) + " " + pick(day_pieces) + " " +
                             pick(month_pieces) + " " + pick(weekday_pieces);
    const CronSchedule schedule = cron(text);
    const std::int64_t after = std::uniform_int_distribution<std::int64_t>(1'600'000'000, 1'900'000'000)(random);
    LocalZone local(find_time_zone(zone).value());
    const auto found = next_cron_time(schedule, after, local);
    const auto matches = [&](std::int64_t t) {
      const LocalFields f = local.fields(t);
      // The masks hold one bit for each hour and minute: hour 9 matches when bit 9 of hours is
      // set. The shift binds tighter than &, so the expression needs no more brackets.
      return cron_day_matches(schedule, f.day, f.month, f.weekday) && (schedule.hours >> f.hour & 1u) &&
             (schedule.minutes >> f.minute & 1u);
    };
    // A match must exist for every mix of pieces, which holds because each day list includes a day
    // that February has too.
    ASSERT_TRUE(found.has_value()) << text << " after " << after;
    EXPECT_GT(*found, after) << text;
    EXPECT_EQ(*found % 60, 0) << text;
    EXPECT_TRUE(matches(*found)) << text << " at " << *found;
    // Within a few days, walk every minute in between.
    if (*found - after <= 4 * 86400) {
      // Starts at the first whole minute after the given time: 1'600'000'000 is 40 seconds into
      // its minute, so the walk begins at 1'600'000'020. The limit of four days keeps it under
      // 5,760 steps.
      for (std::int64_t t = after - after % 60 + 60; t < *found; t += 60) {
        ASSERT_FALSE(matches(t)) << text << " missed " << t << " after " << after;
      }
    }
  }
}

// croniter as the outside reading of the same expressions, in UTC and New
// York, with no step in the day fields.
TEST(NextCronTime, AgreesWithCroniter) {
  // Each input line is zone, time and expression. Splitting at most twice keeps the spaces inside
  // the expression.
  constexpr std::string_view script = R"(
import sys, datetime, zoneinfo
from croniter import croniter
for line in open(sys.argv[1]):
    zone, after, expr = line.rstrip('\n').split(' ', 2)
    start = datetime.datetime.fromtimestamp(int(after), zoneinfo.ZoneInfo(zone))
    print(int(croniter(expr, start).get_next(float)))
)";
  const char* minute_pieces[] = {"0", "*/5", "7,37", "10-50/20", "59", "15-18", "*/13"};
  const char* hour_pieces[] = {"*", "9", "12-17", "*/6", "0,12", "5-8/2", "23"};
  const char* day_pieces[] = {"*", "*", "1", "13,28", "10-20", "5", "*"};
  const char* month_pieces[] = {"*", "*", "2", "3-5", "10,11", "*/2", "12"};
  const char* weekday_pieces[] = {"*", "*", "1-5", "0", "6,0", "3", "*"};
  std::mt19937_64 random(5);
  const auto pick = [&](const auto& pieces) { return std::string(pieces[std::uniform_int_distribution<int>(0, 6)(random)]); };
  std::string input;
  std::vector<std::tuple<const char*, std::int64_t, std::string>> cases;
  for (int i = 0; i < 300; ++i) {
    const char* zone = i % 2 == 0 ? "UTC" : "America/New_York";
    const std::string text = pick(minute_pieces) + " " + pick(hour_pieces) + " " + pick(day_pieces) + " " +
                             pick(month_pieces) + " " + pick(weekday_pieces);
    const std::int64_t after = std::uniform_int_distribution<std::int64_t>(1'700'000'000, 1'900'000'000)(random);
    cases.emplace_back(zone, after, text);
    input += std::string(zone) + " " + std::to_string(after) + " " + text + "\n";
  }
  auto output = testing::run_python_oracle(script, input);
  ASSERT_TRUE(output.ok()) << output.error().message();
  std::istringstream lines(*output);
  for (const auto& [zone, after, text] : cases) {
    std::int64_t expected = 0;
    // Read before a case can be skipped, because the output has one line for each case and a
    // missed read would shift the later answers.
    ASSERT_TRUE(lines >> expected);
    // croniter misreads searches that cross a change of clocks; leave those
    // (and the changing hours themselves) out.
    const date::time_zone* tz = date::locate_zone(zone);
    const auto offset = [&](std::int64_t t) { return tz->get_info(date::sys_seconds(seconds(t))).offset; };
    LocalZone local(find_time_zone(zone).value());
    const LocalFields found = local.fields(expected);
    // The hour is that of croniter's answer in the case's own zone. UTC has no change of clocks,
    // so its hours 1 to 3 stay in.
    if (offset(after) != offset(expected) || (found.hour >= 1 && found.hour <= 3 && std::string_view(zone) != "UTC")) {
      continue;
    }
    EXPECT_EQ(next(zone, text, after), expected) << zone << " " << text << " after " << after;
  }
}

}  // namespace
}  // namespace zelto::schedule
