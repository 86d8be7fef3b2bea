// Sets an environment variable for a test's life and puts back what was
// there, so that the tests after it in the same process see the same
// environment.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace zelto::testing {

class ScopedEnv {
 public:
  // nullopt: unset for the scope.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zelto::testing
