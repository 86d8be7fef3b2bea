#include "runner/tests/support/scoped_time_zone.hpp"

#include <stdlib.h>
#include <time.h>

namespace zelto::testing {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = ::getenv("TZ")) previous_ = old;
  ::setenv("TZ", zone, 1);
  // localtime_r reads TZ only when asked to.
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_) {
    ::setenv("TZ", previous_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace zelto::testing
