// Reading the schedule text a user or a bot types: an interval ("every
// 30m", "@daily") or five cron fields in local time.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/roster/schedule_service.hpp"

namespace zelto::schedule {

inline constexpr std::int64_t shortest_interval = 300;
inline constexpr std::int64_t longest_interval = 31'622'400;  // 366 days

inline constexpr std::string_view empty_schedule_text =
    "Give a schedule: every 30m, every 2h, every 1d, or a cron expression like 0 9 * * 1-5.";
inline constexpr std::string_view too_long_text =
    "That interval is longer than a year. Use a cron expression for a yearly date.";

// A schedule that runs at most every five minutes and at least once a year,
// or the sentence that says why the text is refused.
Result<roster::Schedule> parse_schedule(std::string_view text);

}  // namespace zelto::schedule
