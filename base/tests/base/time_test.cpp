/*
 * Checks how a WallTime is turned into fractional seconds, whole seconds, milliseconds and RFC
 * 3339 text, and that the system clock yields the present time. A table of fixed times runs
 * through all four conversions, so a disagreement between them shows on the same row. Finer
 * fractions are cut off, not rounded.
 */
#include "base/src/base/time.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/clock.hpp"

namespace zelto {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// The two rows around the end of February 2000 lie just over a day apart, because 2000 has a 29
// February. The row ending in .999999 shows that whole seconds and milliseconds are cut: 951782399
// and 951782399999. For the time 1.5 seconds before the epoch the numbers are 0, yet the text
// still gives the real date, with the fraction counted forward from 23:59:58.
TEST(Time, ReadingsOfFixedTimes) {
  struct Case {
    WallTime time;
    double seconds;
    std::int64_t whole;
    std::int64_t millis;
    const char* text;
  } cases[] = {
      {WallTime(seconds(1714564800) + microseconds(123456)), 1714564800.123456, 1714564800, 1714564800123,
       "2024-05-01T12:00:00.123456Z"},
      {WallTime(), 0.0, 0, 0, "1970-01-01T00:00:00.000000Z"},
      {WallTime(seconds(951782399) + microseconds(999999)), 951782399.999999, 951782399, 951782399999,
       "2000-02-28T23:59:59.999999Z"},
      {WallTime(seconds(951868800)), 951868800.0, 951868800, 951868800000, "2000-03-01T00:00:00.000000Z"},
      // Before the epoch the readings are 0, as for a failed clock.
      {WallTime(-seconds(1) - microseconds(500000)), 0.0, 0, 0, "1969-12-31T23:59:58.500000Z"},
  };
  for (const auto& c : cases) {
    // A double near 1.7 billion has steps of about 0.24 microseconds and cannot hold .123456
    // exactly, so this comparison allows a few steps of difference.
    EXPECT_DOUBLE_EQ(unix_seconds(c.time), c.seconds) << c.text;
    EXPECT_EQ(unix_whole_seconds(c.time), c.whole) << c.text;
    EXPECT_EQ(unix_millis(c.time), c.millis) << c.text;
    EXPECT_EQ(rfc3339_micros(c.time), c.text);
  }
}

// Rounding 1.999999999 seconds to microseconds would carry into the next second and print
// 00:00:02.000000.
TEST(Time, TextCutsNanosecondsRatherThanRounding) {
  EXPECT_EQ(rfc3339_micros(WallTime(seconds(1) + std::chrono::nanoseconds(999999999))),
            "1970-01-01T00:00:01.999999Z");
}

// The reading is bracketed by two direct ones, so no tolerance is needed. A reading cut to a
// coarser unit could fall before the first of them, and a clock set back during the test would
// also fail it.
TEST(Time, WallTimeOfTheSystemClockIsNow) {
  const auto before = std::chrono::system_clock::now();
  const auto read = wall_time(system_clock());
  const auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

}  // namespace
}  // namespace zelto
