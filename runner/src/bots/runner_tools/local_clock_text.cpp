/*
 * Formats a Unix time as local date and time strings through the reentrant localtime_r.
 */
#include "runner/src/bots/runner_tools/local_clock_text.hpp"

#include <ctime>

#include <fmt/format.h>

namespace zelto::runner_tools {

LocalDateAndTime local_date_and_time(std::int64_t unix_seconds) {
  const std::time_t when = static_cast<std::time_t>(unix_seconds);
  std::tm fields{};
  if (::localtime_r(&when, &fields) == nullptr) return {"1970-01-01", "00:00"};
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  return {fmt::format("{:04}-{:02}-{:02}", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday),
          fmt::format("{:02}:{:02}", fields.tm_hour, fields.tm_min)};
}

}  // namespace zelto::runner_tools
