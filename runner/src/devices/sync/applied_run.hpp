// How far a run of records handed over in order went. A record passes when
// it is stored, or refused for what it is (a seal or signature that does
// not hold, a kind this build does not know, one applied before), with the
// log line that says so. A record the store could not take for a reason of
// this Device (a full disk, an I/O error, a store busy past its wait) is
// not applied: the run stops at it, so that nothing after it lands out of
// order and the cursor stays just before it.
#pragma once

#include <cstddef>

#include "base/src/base/result.hpp"

namespace zelto::sync {

struct AppliedRun {
  // The records from the start of the run that passed.
  std::size_t passed = 0;
  // Why the record after them was not stored; ok when every record passed.
  Status failure;

  bool complete() const { return failure.ok(); }
};

}  // namespace zelto::sync
