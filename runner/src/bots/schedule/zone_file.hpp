// A time zone of the system's zone database, read from its compiled zone
// file (the TZif format under /usr/share/zoneinfo). Read here rather than
// through a time-zone library: the only one the system ships is a shared
// C++ library, and loading it made every start of the program load the
// shared C++ runtime too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

// The zones read so far, so that each zone's file is read once: the
// schedule of every routine asks for its zone at each pass. The system's
// zone is known by the name /etc/localtime links to, looked at every time,
// so a change of the system's zone is still followed. A name that gave no
// zone is remembered as none. Safe to share between threads.
class ZoneCache {
 public:
  // nullptr where find_time_zone gives an error.
  std::shared_ptr<const TimeZone> named(std::string_view name);
  // nullptr where system_time_zone gives an error.
  std::shared_ptr<const TimeZone> system();

 private:
  template <class Read>
  std::shared_ptr<const TimeZone> remembered(std::string key, Read read);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const TimeZone>, std::less<>> zones_;
};

}  // namespace zelto::schedule
