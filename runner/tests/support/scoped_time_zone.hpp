// Sets the process's TZ for a test and puts the old one back afterwards.
#pragma once

#include <optional>
#include <string>

namespace zelto::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace zelto::testing
