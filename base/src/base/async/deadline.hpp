// A time limit around an operation.
#pragma once

#include <optional>
#include <utility>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

// Gives the operation's value (std::monostate for a void operation), or
// nullopt when `limit` passes first on the clock of the calling task; the
// operation is then cancelled and unwound before this returns.
template <class T>
Task<std::optional<TaskValue<T>>> with_deadline(Task<T> operation, Clock::Duration limit) {
  Task<BranchWait> timer = sleep_for_as_branch(limit);
  auto outcome = co_await race(std::move(operation), std::move(timer));
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

}  // namespace zelto
