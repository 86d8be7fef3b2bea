#include "base/src/base/async/cancellation.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "base/src/base/async/detail/waiter.hpp"

namespace zelto {

struct CancellationToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  async_detail::WaitList waiters;
  std::vector<std::weak_ptr<State>> children;
};

namespace {

using State = CancellationToken::State;

struct CancelledPolicy {
  using result_type = std::monostate;
  std::shared_ptr<State> state;

  std::mutex& mutex() { return state->mutex; }
  async_detail::WaitList& waiters() { return state->waiters; }
  bool ready(async_detail::Waiter&) { return state->cancelled.load(); }
  std::optional<std::monostate> complete(async_detail::Waiter&) { return std::monostate{}; }
  void abandon(async_detail::Waiter&) {}
};

Task<void> wait_cancelled(std::shared_ptr<State> state) {
  CancelledPolicy policy{std::move(state)};
  co_await async_detail::wait_on(std::move(policy));
}

void cancel_state(const std::shared_ptr<State>& root) {
  // Iterative, so a deep chain of children cannot overflow the stack.
  std::vector<std::shared_ptr<State>> pending{root};
  while (!pending.empty()) {
    std::shared_ptr<State> state = std::move(pending.back());
    pending.pop_back();
    std::vector<std::weak_ptr<State>> children;
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled.exchange(true)) continue;
      state->waiters.wake_all();
      children.swap(state->children);
    }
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

CancellationToken CancellationToken::child() const {
  CancellationToken child;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      // Forget children that are gone before the list doubles.
      auto& children = state_->children;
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

}  // namespace zelto
