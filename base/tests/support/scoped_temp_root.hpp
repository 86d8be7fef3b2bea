// A folder that every temporary folder made while it lives is made in,
// those of a death test's child included: the child dies without removing
// its own, and they go with this one.
#pragma once

#include "base/tests/support/scoped_env.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::testing {

class ScopedTempRoot {
 public:
  ScopedTempRoot() = default;
  ScopedTempRoot(const ScopedTempRoot&) = delete;
  ScopedTempRoot& operator=(const ScopedTempRoot&) = delete;

 private:
  TempFolder root_;
  ScopedEnv temp_directory_{"TMPDIR", root_.str()};
};

}  // namespace zelto::testing
