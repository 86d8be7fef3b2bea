// next_schedule_time over a mixed set of cron schedules in Europe/Berlin:
// daily, weekdays, every five minutes, 29 February and a date that never
// comes (the whole 732-day window searched).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runner/src/bots/schedule/calendar_schedules.hpp"
#include "runner/src/bots/schedule/zone_file.hpp"

namespace {

using zelto::schedule::CalendarSchedules;

// The registrations at the end pick these by index, so a reordered entry would be timed under
// another's label.
constexpr const char* mixed[] = {"0 9 * * *", "30 8 * * 1-5", "*/5 * * * *", "0 0 29 2 *", "0 0 31 2 *"};

void next_time(benchmark::State& state, const char* expression) {
  const CalendarSchedules schedules(zelto::schedule::find_time_zone("Europe/Berlin").value());
  const zelto::roster::Schedule schedule = schedules.parse_schedule(expression).value();
  // Midnight UTC, which is 01:00 in Berlin, so the daily 09:00 schedule first falls eight hours
  // later.
  std::int64_t after = 1'767'225'600;  // 2026-01-01
  for (auto _ : state) {
    benchmark::DoNotOptimize(schedules.next_schedule_time(schedule, after));
    // An hour and seven seconds: each call asks from a new start whose minute and second drift
    // too, where a fixed one would repeat a single search.
    after += 3'607;
  }
}

void BM_NextScheduleTimeMixed(benchmark::State& state) {
  const CalendarSchedules schedules(zelto::schedule::find_time_zone("Europe/Berlin").value());
  std::vector<zelto::roster::Schedule> parsed;
  // Parsed ahead of the loop, so that only the search is timed.
  for (const char* expression : mixed) parsed.push_back(schedules.parse_schedule(expression).value());
  std::int64_t after = 1'767'225'600;
  std::size_t i = 0;
  for (auto _ : state) {
    // The five expressions take turns, so the reported time is their average and the date that
    // never comes weighs in at one call in five.
    benchmark::DoNotOptimize(schedules.next_schedule_time(parsed[i++ % parsed.size()], after));
    after += 3'607;
  }
}
BENCHMARK(BM_NextScheduleTimeMixed);
BENCHMARK_CAPTURE(next_time, daily, mixed[0]);
BENCHMARK_CAPTURE(next_time, weekdays, mixed[1]);
BENCHMARK_CAPTURE(next_time, every_five_minutes, mixed[2]);
BENCHMARK_CAPTURE(next_time, february_29, mixed[3]);
BENCHMARK_CAPTURE(next_time, february_31, mixed[4]);

}  // namespace

BENCHMARK_MAIN();
