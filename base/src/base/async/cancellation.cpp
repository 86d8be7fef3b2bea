/*
 * Passes a cancel from one token down to its waiting tasks, registered callbacks and child tokens.
 * Copies of a token share one State, whose mutex guards the lists, and the flag goes up under that
 * mutex, so a registration either gets on a list before the cancel empties it or sees the flag and
 * acts at once. A callback entry has its own lock for running and dropping. The two locks are
 * taken one after the other, not nested, so a callback can use the token that is cancelling it.
 */
#include "base/src/base/async/cancellation.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/src/base/async/detail/waiter.hpp"

namespace zelto {

struct CancellationCallback::Entry {
  std::function<void()> callback;
  // Held while the callback runs, so a drop on another thread waits for it;
  // recursive, so the callback may drop its own registration.
  std::recursive_mutex running;
  bool done = false;  // ran or dropped; guarded by `running`
};

struct CancellationToken::State {
  // Atomic so that is_cancelled() needs no lock. It goes from false to true once and is not reset.
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  async_detail::WaitList waiters;
  // Weak, so a parent does not keep its children alive; expired entries stay until child() prunes
  // them or a cancel takes the list.
  std::vector<std::weak_ptr<State>> children;
  std::vector<std::shared_ptr<CancellationCallback::Entry>> callbacks;
};

namespace {

using State = CancellationToken::State;
using Entry = CancellationCallback::Entry;

// A waiter here takes nothing from the state, so complete() has a value for every caller and
// abandon() has nothing to give back.
struct CancelledPolicy {
  using result_type = std::monostate;
  std::shared_ptr<State> state;

  std::mutex& mutex() { return state->mutex; }
  async_detail::WaitList& waiters() { return state->waiters; }
  bool ready(async_detail::Waiter&) { return state->cancelled.load(); }
  std::optional<std::monostate> complete(async_detail::Waiter&) { return std::monostate{}; }
  void abandon(async_detail::Waiter&) {}
};

// Takes the state by value: the coroutine's frame then owns a share, and the token it came from
// may go away during the wait.
Task<void> wait_cancelled(std::shared_ptr<State> state) {
  CancelledPolicy policy{std::move(state)};
  co_await async_detail::wait_on(std::move(policy));
}

Task<BranchWait> wait_cancelled_as_branch(std::shared_ptr<State> state) {
  CancelledPolicy policy{std::move(state)};
  co_return co_await async_detail::wait_on_as_branch(std::move(policy));
}

void run_callback(Entry& entry) {
  std::lock_guard lock(entry.running);
  if (entry.done) return;
  // Set before the call, so the entry already counts as spent if the callback drops its own
  // registration.
  entry.done = true;
  entry.callback();
}

void cancel_state(const std::shared_ptr<State>& root) {
  // Iterative, so a deep chain of children cannot overflow the stack.
  std::vector<std::shared_ptr<State>> pending{root};
  while (!pending.empty()) {
    std::shared_ptr<State> state = std::move(pending.back());
    pending.pop_back();
    std::vector<std::weak_ptr<State>> children;
    std::vector<std::shared_ptr<Entry>> callbacks;
    {
      std::lock_guard lock(state->mutex);
      // A state cancelled earlier is skipped, since its first cancel already took the lists. This
      // also makes repeated and concurrent cancels harmless.
      if (state->cancelled.exchange(true)) continue;
      state->waiters.wake_all();
      children.swap(state->children);
      callbacks.swap(state->callbacks);
    }
    // Outside the token's lock: a callback may use the token.
    for (const auto& entry : callbacks) run_callback(*entry);
    for (auto& child : children) {
      if (auto alive = child.lock()) pending.push_back(std::move(alive));
    }
  }
}

}  // namespace

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { cancel_state(state_); }

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

Task<void> CancellationToken::cancelled() const { return wait_cancelled(state_); }

Task<BranchWait> CancellationToken::cancelled_as_branch() const { return wait_cancelled_as_branch(state_); }

CancellationCallback CancellationToken::on_cancel(std::function<void()> callback) const {
  auto entry = std::make_shared<Entry>();
  entry->callback = std::move(callback);
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      state_->callbacks.push_back(entry);
      return CancellationCallback(state_, std::move(entry));
    }
  }
  // The token was already cancelled, so the entry was never listed. It runs here after the lock is
  // released, and the empty registration returned has nothing to undo.
  run_callback(*entry);
  return CancellationCallback();
}

CancellationToken CancellationToken::child() const {
  CancellationToken child;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      // Forget children that are gone before the list doubles.
      auto& children = state_->children;
      // True at sizes 16, 32, 64 and so on: 16 & 15 is 0, while 17 & 16 is 16. Scanning only at
      // powers of two keeps the average cost of adding a child low.
      if (children.size() >= 16 && (children.size() & (children.size() - 1)) == 0) {
        std::erase_if(children, [](const auto& c) { return c.expired(); });
      }
      children.push_back(child.state_);
      return child;
    }
  }
  child.cancel();
  return child;
}

CancellationCallback::CancellationCallback(std::weak_ptr<CancellationToken::State> state, std::shared_ptr<Entry> entry)
    : state_(std::move(state)), entry_(std::move(entry)) {}

CancellationCallback::CancellationCallback(CancellationCallback&& other) noexcept
    : state_(std::move(other.state_)), entry_(std::move(other.entry_)) {}

CancellationCallback& CancellationCallback::operator=(CancellationCallback&& other) noexcept {
  if (this != &other) {
    // Ends the old registration first, which may wait for its callback to return on another
    // thread.
    release();
    state_ = std::move(other.state_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

CancellationCallback::~CancellationCallback() { release(); }

void CancellationCallback::release() {
  if (!entry_) return;
  {
    // Waits for a run under way on another thread.
    std::lock_guard lock(entry_->running);
    // A cancel may have taken the entry off the list without having run it yet; this mark makes
    // run_callback skip it.
    entry_->done = true;
  }
  if (std::shared_ptr<State> state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    auto& callbacks = state->callbacks;
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
      if (callbacks[i] == entry_) {
        // Fills the gap with the last entry instead of shifting the rest, so callbacks do not keep
        // their registration order.
        callbacks[i] = std::move(callbacks.back());
        callbacks.pop_back();
        break;
      }
    }
  }
  entry_.reset();
  state_.reset();
}

}  // namespace zelto
