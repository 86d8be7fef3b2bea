// One Runtime for the tests of a binary that do real I/O: two worker
// threads, started on first use and stopped when the binary exits.
#pragma once

#include "base/src/base/async/runtime.hpp"

namespace zelto::testing {

inline Runtime& shared_runtime() {
  static Runtime shared(Runtime::Options{.worker_threads = 2});
  return shared;
}

}  // namespace zelto::testing
