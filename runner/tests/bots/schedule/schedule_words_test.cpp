/*
 * Checks the English that CalendarSchedules gives for a schedule and for a run time, along with
 * the helpers for clock times and ordinals. Nearly all schedules go through parse_schedule first,
 * so the wording follows the parsed meaning and not the spelling. Run times are worded against a
 * second time taken as now, by calendar days in the object's zone.
 */
#include "runner/src/bots/schedule/schedule_words.hpp"

#include <gtest/gtest.h>

#include <date/tz.h>

#include "runner/src/bots/schedule/calendar_schedules.hpp"
#include "runner/src/state/schedule/schedule_grammar.hpp"
#include "runner/src/bots/schedule/zone_file.hpp"

namespace zelto::schedule {
namespace {

TEST(DescribeSchedule, PutsSchedulesIntoWords) {
  const CalendarSchedules schedules(nullptr);
  struct Case {
    std::string_view text;
    std::string_view words;
  };
  // "every 1440m" is a whole day and reads as one, while 90 minutes is no whole number of hours
  // and stays in minutes. Lists read as a step only if they start at 0 and are evenly spaced:
  // 0,20,40 does, 5,25,45 does not. Three clock times are still spelled out; four, as in
  // 1,7,13,19, fall back to "Cron" and the text.
  const Case cases[] = {
      {"every 30m", "Every 30 minutes"},
      {"EVERY 2H", "Every 2 hours"},
      {"@daily", "Every day"},
      {"every 1440m", "Every day"},
      {"@hourly", "Every hour"},
      {"every 90m", "Every 90 minutes"},
      {"every 7d", "Every 7 days"},
      {"0 9 * * 1-5", "Weekdays at 9:00 AM"},
      {"0 9 * * *", "Every day at 9:00 AM"},
      {"30 8,17 * * *", "Every day at 8:30 AM and 5:30 PM"},
      {"0 9 * * 1", "Every Monday at 9:00 AM"},
      {"0 9 * * MON,WED,FRI", "Monday, Wednesday, and Friday at 9:00 AM"},
      {"0 10 * * 6,7", "Weekends at 10:00 AM"},
      {"0 10 * * sat,sun", "Weekends at 10:00 AM"},
      {"0 9 1,15 * *", "On the 1st and 15th of every month at 9:00 AM"},
      {"0 0 * * *", "Every day at 12:00 AM"},
      {"0 12 * * *", "Every day at 12:00 PM"},
      {"45 23 * * 0-6", "Every day at 11:45 PM"},
      {"0 9,13,17 * * 1-5", "Weekdays at 9:00 AM, 1:00 PM, and 5:00 PM"},
      {"*/15 * * * *", "Every 15 minutes"},
      {"0,20,40 * * * *", "Every 20 minutes"},
      {"0 * * * *", "Every hour"},
      {"5 * * * *", "Every hour at :05"},
      {"0 */6 * * *", "Every 6 hours"},
      {"0 0,12 * * *", "Every 12 hours"},
      {"0 9 1 1 *", "Cron 0 9 1 1 *"},
      {"0 9 1 * 1", "Cron 0 9 1 * 1"},
      {"0 9-17 * * *", "Cron 0 9-17 * * *"},
      {"0,30 9 * * *", "Cron 0,30 9 * * *"},
      {"0 * * * 1-5", "Cron 0 * * * 1-5"},
      {"30 */6 * * *", "Cron 30 */6 * * *"},
      {"0 1,7,13,19 * * *", "Cron 0 1,7,13,19 * * *"},
      {"5,25,45 * * * *", "Cron 5,25,45 * * * *"},
      {"*/15 9 * * *", "Cron */15 9 * * *"},
  };
  for (const Case& c : cases) {
    auto parsed = schedules.parse_schedule(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(schedules.describe_schedule(*parsed), c.words) << c.text;
  }
  EXPECT_EQ(schedules.describe_schedule(roster::Schedule{std::nullopt, "not cron"}), "Cron not cron");
}

TEST(DescribeRunTime, NamesTheDayRelativeToNow) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  const CalendarSchedules schedules(find_time_zone("Europe/Berlin").value());
  // to_sys without a choice throws for a wall time that is skipped or repeated, so the times used
  // here must occur exactly once.
  const auto local = [&](int y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
    return berlin->to_sys(date::local_days(date::year(y) / mo / d) + std::chrono::hours(h) + std::chrono::minutes(mi))
        .time_since_epoch()
        .count();
  };
  // Tuesday 2027-01-05 10:00.
  const std::int64_t now = local(2027, 1, 5, 10, 0);
  struct Case {
    std::int64_t at;
    std::string_view text;
  };
  // The number of days from now's date decides: 0 is today, even if the hour has passed, and 1 is
  // tomorrow. Monday the 11th, 6 days on, gets its weekday; the 12th, 7 days on, would share
  // today's weekday and gets a date, as does yesterday.
  const Case cases[] = {
      {local(2027, 1, 5, 17, 0), "today 5:00 PM"},
      {local(2027, 1, 5, 0, 5), "today 12:05 AM"},
      {local(2027, 1, 6, 9, 0), "tomorrow 9:00 AM"},
      {local(2027, 1, 8, 9, 0), "Friday 9:00 AM"},
      {local(2027, 1, 11, 12, 30), "Monday 12:30 PM"},
      {local(2027, 1, 12, 9, 0), "2027-01-12 9:00 AM"},
      {local(2027, 1, 15, 9, 0), "2027-01-15 9:00 AM"},
      {local(2027, 1, 4, 23, 0), "2027-01-04 11:00 PM"},
      // A week ahead across the change to summer time is 601,200 seconds of
      // midnights and still reads with its weekday.
      {local(2027, 3, 30, 9, 0), "Tuesday 9:00 AM"},
  };
  for (const Case& c : cases) {
    // The March case has its own now, 24 March. Six days lie between the dates but only 514,800
    // seconds between their midnights, because 28 March has 23 hours; dividing by 86,400 and
    // rounding down would give five.
    const std::int64_t from = c.at > local(2027, 3, 1, 0, 0) ? local(2027, 3, 24, 10, 0) : now;
    EXPECT_EQ(schedules.describe_run_time(c.at, from), c.text) << c.text;
  }
}

TEST(DescribeRunTime, TimesOutsideTheCalendarStillRead) {
  const CalendarSchedules schedules(nullptr);
  // Times out of range are held to the last minute of year 9999 and the first of year 1.
  EXPECT_EQ(schedules.describe_run_time(9'000'000'000'000'000'000, 0), "9999-12-31 11:59 PM");
  EXPECT_EQ(schedules.describe_run_time(-9'000'000'000'000'000'000, 0), "0001-01-01 12:00 AM");
}

TEST(ScheduleWords, ClockTimesAndOrdinals) {
  // Hours 0 and 12 both read as 12, and minutes are padded to two digits while hours are not.
  const std::pair<std::pair<unsigned, unsigned>, std::string_view> clocks[] = {
      {{0, 0}, "12:00 AM"}, {{1, 5}, "1:05 AM"}, {{11, 59}, "11:59 AM"}, {{12, 0}, "12:00 PM"}, {{13, 30}, "1:30 PM"},
      {{23, 1}, "11:01 PM"},
  };
  for (const auto& [time, text] : clocks) EXPECT_EQ(format_clock_time(time.first, time.second), text) << text;
  // 11, 12 and 13 take "th" despite their last digit, and 111 shows that the last two digits
  // decide.
  const std::pair<unsigned, std::string_view> ordinals[] = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"},  {12, "12th"},
      {13, "13th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {31, "31st"},  {111, "111th"},
  };
  for (const auto& [n, text] : ordinals) EXPECT_EQ(ordinal_day(n), text);
}

}  // namespace
}  // namespace zelto::schedule
