// The value of a wait made only to be a branch of race(): a timer or a
// token's wait that, when the race cancels it, ends with this value instead
// of throwing operation_aborted. The race takes such an end as a cancelled
// branch, so it behaves as if the wait had thrown, without the cost of an
// exception on every race the other branch wins.
#pragma once

namespace zelto {

struct BranchWait {
  // The wait was cancelled before its time came or its token was cancelled.
  bool cancelled = false;
};

}  // namespace zelto
