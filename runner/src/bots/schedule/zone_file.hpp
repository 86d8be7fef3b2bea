// A time zone of the system's zone database, read from its compiled zone
// file (the TZif format under /usr/share/zoneinfo). Read here rather than
// through a time-zone library: the only one the system ships is a shared
// C++ library, and loading it made every start of the program load the
// shared C++ runtime too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto::schedule {

class TimeZone {
 public:
  // A stretch of time with one offset: [begin, end) in Unix seconds, the
  // open ends at the int64 limits.
  struct Stretch {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t offset = 0;  // seconds east of UTC
  };

  // Parses a zone file's bytes; any count that runs past the bytes, a type
  // index out of range or transitions out of order is an error.
  static Result<TimeZone> parse(std::string name, std::string_view bytes);

  const std::string& name() const { return name_; }
  // The stretch that holds Unix time t. Before the first transition the
  // zone's first type holds, after the last the last one's.
  Stretch at(std::int64_t t) const;
  // The offset that turns local seconds back into Unix seconds: a local
  // time the clocks pass twice takes the earlier offset, one they skip the
  // offset before the jump.
  std::int64_t first_offset_at_local(std::int64_t local) const;

 private:
  std::string name_;
  std::vector<std::int64_t> transitions_;  // ascending
  std::vector<std::int64_t> offsets_;      // offsets_[i] from transitions_[i - 1]; offsets_[0] before all
};

// The zone the database names `name` ("Europe/Berlin"); an error for a name
// outside the database or a file that does not parse.
Result<std::shared_ptr<const TimeZone>> find_time_zone(std::string_view name);
// The system's own zone (/etc/localtime, else the name /etc/timezone holds).
Result<std::shared_ptr<const TimeZone>> system_time_zone();

}  // namespace zelto::schedule
