#include "runner/src/bots/memory/local_time.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "runner/tests/support/scoped_time_zone.hpp"

namespace zelto::memory {
namespace {

using testing::ScopedTimeZone;

// 2024-03-31 12:00:00 UTC; Berlin moved to summer time at 01:00 UTC that day.
constexpr Timestamp now = 1711886400;

struct RecallCase {
  const char* text;
  std::optional<Timestamp> utc;
  std::optional<Timestamp> berlin;
};

TEST(ParseRecallTime, WordsCountsAndDates) {
  const RecallCase cases[] = {
      {" Today ", 1711843200, 1711839600},           // midnight of 03-31, still winter time in Berlin
      {"yesterday", 1711756800, 1711753200},         // 03-30, winter time
      {"12h", now - 12 * 3600, now - 12 * 3600},
      {"3d", now - 3 * 86400, now - 3 * 86400},
      {"+2w", now - 14 * 86400, now - 14 * 86400},
      {"-1D", now + 86400, now + 86400},
      {"2024-05-06", 1714953600, 1714946400},        // summer time in Berlin
      {"d", std::nullopt, std::nullopt},
      {"-h", std::nullopt, std::nullopt},
      {"+-2h", std::nullopt, std::nullopt},
      {"3m", std::nullopt, std::nullopt},
      {"May 6", std::nullopt, std::nullopt},
      {"2024-5-6", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"99999999999999999999h", std::nullopt, std::nullopt},
  };
  for (const auto& [zone, pick] : {std::pair{"UTC", &RecallCase::utc}, std::pair{"Europe/Berlin", &RecallCase::berlin}}) {
    ScopedTimeZone tz(zone);
    for (const RecallCase& c : cases) {
      EXPECT_EQ(parse_recall_time(c.text, now), c.*pick) << zone << " \"" << c.text << "\"";
    }
  }
}

TEST(LocalTimestamp, PartsRollOverAndBadTextGivesNone) {
  ScopedTimeZone tz("Europe/Berlin");
  struct Case {
    const char* date;
    std::optional<const char*> time;
    std::optional<Timestamp> expected;
  } const cases[] = {
      {"2024-01-32", std::nullopt, 1706742000},  // 2024-02-01 00:00 +01:00
      {"2024-03-31", "02:30", 1711848600},        // in the gap: 03:30 +02:00, as the C library decides
      {"2024-05-06", "14:30", 1714998600},
      {"+2024-05-06", "14:30", 1714998600},
      {"1969-12-31", std::nullopt, std::nullopt},  // before the epoch
      {"2024-05", std::nullopt, std::nullopt},
      {"2024-05-06-07", std::nullopt, std::nullopt},
      {"2024-x-06", std::nullopt, std::nullopt},
      {"2024-05-06", "14", std::nullopt},
      {"2024-05-06", "14:30:00", std::nullopt},
      {"2024--5-06", std::nullopt, std::nullopt},
      {"99999999999-05-06", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto time = c.time ? std::optional<std::string_view>(*c.time) : std::nullopt;
    EXPECT_EQ(local_timestamp(c.date, time), c.expected) << c.date << " " << c.time.value_or("-");
  }
}

TEST(LocalDay, GivesWhatLocalTimestampGivesOnEveryMinuteOfChangeDays) {
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
    ScopedTimeZone tz(zone);
    for (const char* date : {"2024-03-30", "2024-03-31", "2024-10-27", "2024-03-10", "2024-11-03", "2024-04-07",
                             "2024-10-06", "2024-02-30"}) {
      const LocalDay day(date);
      ASSERT_EQ(day.midnight(), local_timestamp(date)) << zone << " " << date;
      for (int hour = 0; hour < 100; hour += hour < 24 ? 1 : 25) {
        for (int minute = 0; minute < 100; ++minute) {
          const std::string time = fmt::format("{:02}:{:02}", hour, minute);
          ASSERT_EQ(day.at(time), local_timestamp(date, time)) << zone << " " << date << " " << time;
        }
      }
    }
  }
}

TEST(StartOfLocalDay, MidnightOfTheLocalDay) {
  ScopedTimeZone tz("Europe/Berlin");
  EXPECT_EQ(start_of_local_day(1711886400), 1711839600);  // 2024-03-31 14:00 +02:00 -> 00:00 +01:00
  EXPECT_EQ(start_of_local_day(1711839600), 1711839600);
  EXPECT_EQ(start_of_local_day(1711839599), 1711753200);
}

}  // namespace
}  // namespace zelto::memory
