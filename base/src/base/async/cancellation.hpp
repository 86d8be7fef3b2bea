// Cooperative cancellation, passed down explicitly to every long wait.
#pragma once

#include <functional>
#include <memory>

#include "base/src/base/async/branch_wait.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

class CancellationCallback;

// A shared cancellation flag. Copies are clones of one token: cancelling any
// of them cancels all. cancel() is idempotent and may be called from any
// thread; it wakes every task awaiting cancelled(), on whatever thread, and
// cancels every child token. A child is cancelled with its parent, never the
// other way round.
class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;

  // Completes once the token is cancelled (at once when it already is).
  // Cancel-safe: losing a race changes nothing.
  Task<void> cancelled() const;
  // The same wait as a branch of race() (race(work,
  // token.cancelled_as_branch())): cancelled by the race, it ends without an
  // exception (branch_wait.hpp).
  Task<BranchWait> cancelled_as_branch() const;

  // Calls `callback` once when the token is cancelled, on the thread that
  // cancels it, for as long as the returned registration lives; at once,
  // on this thread, when the token already is. A waiter that has nothing
  // else to wait on registers this instead of racing cancelled(): no task
  // runs until the cancel. The callback runs inside cancel(), so it must
  // return quickly and not throw.
  [[nodiscard]] CancellationCallback on_cancel(std::function<void()> callback) const;

  // A new token that is cancelled when this one is (at once when this one
  // already is).
  CancellationToken child() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A callback registered with CancellationToken::on_cancel. Dropping it
// unregisters the callback; when the callback is running on another thread
// at that moment, the drop waits for it to return, so nothing it uses goes
// away under it. It may drop itself from within the callback.
class CancellationCallback {
 public:
  CancellationCallback() = default;
  CancellationCallback(CancellationCallback&& other) noexcept;
  CancellationCallback& operator=(CancellationCallback&& other) noexcept;
  ~CancellationCallback();

  struct Entry;

 private:
  friend class CancellationToken;
  CancellationCallback(std::weak_ptr<CancellationToken::State> state, std::shared_ptr<Entry> entry);
  void release();

  std::weak_ptr<CancellationToken::State> state_;
  std::shared_ptr<Entry> entry_;
};

}  // namespace zelto
