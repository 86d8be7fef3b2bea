// A Unix time as the local date and time of day that the memory texts show.
#pragma once

#include <cstdint>
#include <string>

namespace zelto::runner_tools {

struct LocalDateAndTime {
  std::string date;  // "YYYY-MM-DD"
  std::string time;  // "HH:MM", 24-hour
};

// In the process's time zone (TZ); a time the C library cannot convert
// gives "1970-01-01" and "00:00".
LocalDateAndTime local_date_and_time(std::int64_t unix_seconds);

}  // namespace zelto::runner_tools
