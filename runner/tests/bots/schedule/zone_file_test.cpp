/*
 * Checks the zone reader against the date library, then its refusals, then the cache in front of
 * it. A name goes through find_time_zone to a TimeZone, which answers with the stretch around a
 * UTC time or with the offset for a local time. TimeZone::parse takes raw bytes, so damaged files
 * can be tried without touching the disk. ZoneCache hands out shared zones and turns a failed
 * lookup into a null pointer.
 */
#include "runner/src/bots/schedule/zone_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include <date/tz.h>

namespace zelto::schedule {
namespace {

using std::chrono::seconds;

// The date library reads the same zone files; the reader must agree with
// it on every offset and on the bounds of each stretch.
TEST(ZoneFile, AgreesWithTheDateLibrary) {
  // The mix covers odd rules: Lord Howe shifts by half an hour, Chatham sits at a 45-minute
  // offset, and UTC has no changes.
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                         "Pacific/Chatham", "America/Sao_Paulo", "Africa/Casablanca", "UTC"};
  // A fixed seed makes a failing time come up again on the next run.
  std::mt19937_64 random(7);
  for (const char* name : zones) {
    const auto ours = find_time_zone(name);
    ASSERT_TRUE(ours.ok()) << name << ": " << ours.error().message();
    EXPECT_EQ((*ours)->name(), name);
    const date::time_zone* theirs = date::locate_zone(name);
    // These times lie before any recorded change, around zero, on both sides of Berlin's change at
    // 2025-03-30 01:00 UTC, past the 32-bit limit, and at the last second of the year 9999.
    std::vector<std::int64_t> times = {-4'000'000'000, -1, 0, 1'743'296'400 - 1, 1'743'296'400, 2'200'000'000,
                                       253'402'300'799};
    for (int i = 0; i < 3000; ++i) {
      times.push_back(std::uniform_int_distribution<std::int64_t>(-2'500'000'000, 2'300'000'000)(random));
    }
    for (const std::int64_t t : times) {
      // A stretch is half open: begin belongs to it and end belongs to the next one.
      const TimeZone::Stretch stretch = (*ours)->at(t);
      const date::sys_info info = theirs->get_info(date::sys_seconds(seconds(t)));
      ASSERT_EQ(stretch.offset, info.offset.count()) << name << " at " << t;
      EXPECT_LE(stretch.begin, t) << name;
      EXPECT_GT(stretch.end, t) << name;
      // The offset holds over the whole stretch.
      EXPECT_EQ(theirs->get_info(date::sys_seconds(seconds(stretch.begin == INT64_MIN ? t : stretch.begin))).offset.count(),
                stretch.offset) << name << " at " << t;
      // Local times near each one, including the hours the clocks skip or repeat.
      for (const std::int64_t local : {t, t + 1800, t - 1800}) {
        // For a skipped or repeated local time, the library's first is the offset in force before
        // the change, so the reader must pick that one too.
        const date::local_info expected = theirs->get_info(date::local_seconds(seconds(local)));
        EXPECT_EQ((*ours)->first_offset_at_local(local), expected.first.offset.count())
            << name << " local " << local << " result " << expected.result;
      }
    }
  }
}

TEST(ZoneFile, SkippedAndRepeatedLocalTimes) {
  const auto berlin = find_time_zone("Europe/Berlin");
  ASSERT_TRUE(berlin.ok());
  // 2025-03-30 02:30 local does not happen (clocks jump from 02:00 CET);
  // 2025-10-26 02:30 happens twice (first in CEST).
  EXPECT_EQ((*berlin)->first_offset_at_local(1'743'301'800), 3600);
  EXPECT_EQ((*berlin)->first_offset_at_local(1'761'445'800), 7200);
  // 04:30 on the same day, after the repeated hour, so only CET fits.
  EXPECT_EQ((*berlin)->first_offset_at_local(1'761'453'000), 3600);
}

TEST(ZoneFile, RefusesBadNamesAndFiles) {
  // "Europe" exists in the zone folder but is a directory, so existing there is not enough.
  for (const char* name : {"", "../../etc/passwd", "/etc/localtime", "Europe/../../etc", "Europe/Nowhere", "a b",
                           "Europe"}) {
    EXPECT_FALSE(find_time_zone(name).ok()) << name;
  }
  std::string good = [] {
    std::FILE* file = std::fopen("/usr/share/zoneinfo/Europe/Berlin", "rb");
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
  }();
  // The undamaged bytes must parse, or the refusals below would prove nothing about the damage.
  ASSERT_TRUE(TimeZone::parse("Europe/Berlin", good).ok());
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string no_types = good;
  // The first header's type count (bytes 36..39) set to zero.
  no_types[36] = no_types[37] = no_types[38] = no_types[39] = '\0';
  std::string huge_count = good;
  // The count is big-endian, so this high byte claims at least 2,130,706,432 transitions.
  huge_count[32] = '\x7f';  // the first header's transition count
  const Case cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 44)},
      {"cut in the second block", good.substr(0, good.size() / 2)},
      {"bad magic", bad_magic},
      {"no types", no_types},
      {"a count past the end", huge_count},
  };
  for (const Case& c : cases) EXPECT_FALSE(TimeZone::parse("x", c.bytes).ok()) << c.what;
}

TEST(ZoneCache, ReadsEachZoneOnceAndRemembersNone) {
  ZoneCache zones;
  const std::shared_ptr<const TimeZone> berlin = zones.named("Europe/Berlin");
  ASSERT_NE(berlin, nullptr);
  EXPECT_EQ(berlin->name(), "Europe/Berlin");
  // Comparing pointers shows that the object is shared; a second reading would give an equal zone
  // at another address.
  EXPECT_EQ(zones.named("Europe/Berlin"), berlin);  // the same zone, not a second reading
  EXPECT_EQ(zones.named("Nowhere/City"), nullptr);
  EXPECT_EQ(zones.named("../etc/passwd"), nullptr);
  const std::shared_ptr<const TimeZone> system = zones.system();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(zones.system(), system);
}

}  // namespace
}  // namespace zelto::schedule
