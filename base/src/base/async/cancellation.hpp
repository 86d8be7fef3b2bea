// Cooperative cancellation, passed down explicitly to every long wait.
#pragma once

#include <memory>

#include "base/src/base/async/task.hpp"

namespace zelto {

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

  // A new token that is cancelled when this one is (at once when this one
  // already is).
  CancellationToken child() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelto
