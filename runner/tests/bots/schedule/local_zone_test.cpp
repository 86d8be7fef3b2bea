#include "runner/src/bots/schedule/local_zone.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/child_test_run.hpp"
#include "runner/src/bots/schedule/calendar_schedules.hpp"

namespace zelto::schedule {
namespace {

// TZ is set before the child starts, as it is for the Runner itself.
ZELTO_CHILD_BODY(ScheduleZoneFromTz) {
  ZoneCache zones;
  const std::shared_ptr<const TimeZone> zone = local_time_zone(zones);
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->name(), "America/New_York");
  const CalendarSchedules schedules;
  auto daily = schedules.parse_schedule("0 9 * * *");
  ASSERT_TRUE(daily.ok());
  // 2027-01-04 00:00 UTC is 19:00 the day before in New York;
  // the next 9:00 there is 14:00 UTC.
  EXPECT_EQ(schedules.next_schedule_time(*daily, 1'799'020'800), 1'799'020'800 + 14 * 3600);
}

TEST(LocalTimeZone, FollowsTz) {
  EXPECT_TRUE(testing::exited_cleanly(testing::run_child_body("ScheduleZoneFromTz", {"TZ=America/New_York"})));
}

TEST(LocalZone, MidnightsAcrossChanges) {
  LocalZone berlin(find_time_zone("Europe/Berlin").value());
  // 2025-03-30 12:00 CEST: the day began at 00:00 CET and is 23 hours long.
  const std::int64_t spring_noon = 1743328800;
  EXPECT_EQ(berlin.midnight_of(spring_noon), 1743289200);
  EXPECT_EQ(berlin.next_midnight(spring_noon), 1743289200 + 23 * 3600);
  const LocalFields f = berlin.fields(spring_noon);
  EXPECT_EQ(f.year, 2025);
  EXPECT_EQ(f.month, 3u);
  EXPECT_EQ(f.day, 30u);
  EXPECT_EQ(f.weekday, 0u);
  EXPECT_EQ(f.hour, 12u);
  EXPECT_EQ(f.minute, 0u);
  // 2025-03-15 12:00 CET; April begins in summer time.
  EXPECT_EQ(berlin.next_month_start(1742036400), 1743458400);
  LocalZone utc(nullptr);
  EXPECT_EQ(utc.midnight_of(-1), -86400);
  EXPECT_EQ(utc.next_midnight(0), 86400);
  EXPECT_EQ(utc.next_month_start(0), 31 * 86400);
  EXPECT_EQ(utc.next_month_start(253'402'300'000), 253'402'300'799 + 1);
}

}  // namespace
}  // namespace zelto::schedule
