#include "base/src/base/async/detail/waiter.hpp"

namespace zelto::async_detail {

void PendingWaits::add(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  waiter.pending_prev_ = nullptr;
  waiter.pending_next_ = head_;
  if (head_) head_->pending_prev_ = &waiter;
  head_ = &waiter;
}

void PendingWaits::remove(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  (waiter.pending_prev_ ? waiter.pending_prev_->pending_next_ : head_) = waiter.pending_next_;
  if (waiter.pending_next_) waiter.pending_next_->pending_prev_ = waiter.pending_prev_;
  waiter.pending_prev_ = waiter.pending_next_ = nullptr;
}

void PendingWaits::shutdown() {
  // One at a time, with the list unlocked: unwinding one coroutine may end
  // others' waits or drop the last reference to their primitives.
  for (;;) {
    Waiter* waiter = nullptr;
    {
      std::lock_guard lock(mutex_);
      waiter = head_;
      if (waiter == nullptr) return;
      head_ = waiter->pending_next_;
      if (head_) head_->pending_prev_ = nullptr;
      waiter->pending_prev_ = waiter->pending_next_ = nullptr;
    }
    waiter->discard();
  }
}

}  // namespace zelto::async_detail
