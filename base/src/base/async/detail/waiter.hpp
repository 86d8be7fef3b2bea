// The one mechanism behind every wait of the async building blocks: a
// coroutine suspended on a shared primitive (a token, a channel, a semaphore)
// until the primitive wakes it or the wait is cancelled (it lost a race).
//
// Rules that keep every primitive correct across threads:
// - A waiter is linked into its primitive's WaitList, or has a resumption
//   posted to its own executor, never both and never neither, until it
//   completes.
// - The primitive links, unlinks and wakes waiters under its own mutex; the
//   resumption and the cancellation both run on the waiter's executor, so
//   they never overlap.
// - Nothing is taken from the primitive until the resumption: a wait that is
//   cancelled before it resumes consumes nothing, and what a wake handed to
//   it (a permit, a reserved slot) is handed back.
// - No mutex is held while a coroutine runs.
// - A wait still pending when its executor's context shuts down (an
//   io_context or thread pool being destroyed) is destroyed there, coroutine
//   and all, without resuming, as Asio does with its own operations. A
//   coroutine parked for good on a primitive it holds itself (a token in its
//   own frame, a channel of an object it keeps alive) would otherwise keep
//   itself, and everything it owns, alive for ever.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <utility>

#include "base/src/base/async/branch_wait.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto::async_detail {

class WaitList;
class PendingWaits;

// One suspended co_await, seen from the primitive.
class Waiter {
 public:
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Schedules the resumption. Called by the primitive, with its mutex held,
  // after it unlinked the waiter.
  virtual void wake() = 0;

  // The executor's context shut down with the wait pending: unlinks it (or
  // hands back what its wake granted) and destroys it with its handler,
  // never resuming it. Called by PendingWaits, with no mutex held.
  virtual void discard() = 0;

  // Set by primitives that hand something to the waiter they wake (a permit,
  // a reserved slot); cleared when it is used or handed back.
  bool granted = false;

 protected:
  Waiter() = default;
  virtual ~Waiter() = default;

 private:
  friend class WaitList;
  friend class PendingWaits;
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  bool linked_ = false;
  // The links of the context's PendingWaits.
  Waiter* pending_prev_ = nullptr;
  Waiter* pending_next_ = nullptr;
};

// The waits pending on one execution context, from their start to their
// resumption; the context's shutdown discards those still there.
class PendingWaits final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit PendingWaits(boost::asio::execution_context& context) : service(context) {}
  PendingWaits(const PendingWaits&) = delete;
  PendingWaits& operator=(const PendingWaits&) = delete;

  // The service of the context that runs `executor`.
  template <class Executor>
  static PendingWaits& of(const Executor& executor) {
    return boost::asio::use_service<PendingWaits>(boost::asio::query(executor, boost::asio::execution::context));
  }

  void add(Waiter& waiter);
  void remove(Waiter& waiter);

 private:
  void shutdown() override;

  std::mutex mutex_;
  Waiter* head_ = nullptr;
};

// First-in-first-out list of waiters, guarded by its primitive's mutex.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const { return head_ == nullptr; }

  void push_back(Waiter& waiter) {
    waiter.prev_ = tail_;
    waiter.next_ = nullptr;
    waiter.linked_ = true;
    (tail_ ? tail_->next_ : head_) = &waiter;
    tail_ = &waiter;
  }

  // Unlinks the waiter; false when it was not linked.
  bool remove(Waiter& waiter) {
    if (!waiter.linked_) return false;
    (waiter.prev_ ? waiter.prev_->next_ : head_) = waiter.next_;
    (waiter.next_ ? waiter.next_->prev_ : tail_) = waiter.prev_;
    waiter.prev_ = waiter.next_ = nullptr;
    waiter.linked_ = false;
    return true;
  }

  Waiter* pop_front() {
    Waiter* waiter = head_;
    if (waiter) remove(*waiter);
    return waiter;
  }

  // Wakes the oldest waiter, handing it `granted`; false when none waits.
  bool wake_front(bool granted = false) {
    Waiter* waiter = pop_front();
    if (!waiter) return false;
    waiter->granted = granted;
    waiter->wake();
    return true;
  }

  void wake_all() {
    while (Waiter* waiter = pop_front()) waiter->wake();
  }

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// What a primitive tells a wait. Every member is called with `mutex()` held.
//   using result_type = R;
//   std::mutex& mutex();
//   WaitList& waiters();
//   bool ready(Waiter&);                  // at the start: resume at once?
//   std::optional<R> complete(Waiter&);   // at resumption: the outcome, or
//                                         // nullopt to wait again
//   void abandon(Waiter&);                // a woken wait was cancelled before
//                                         // it resumed: hand back the grant
template <class Policy, class Handler>
class WaitOperation final : public Waiter {
 public:
  using Result = typename Policy::result_type;

  WaitOperation(Policy policy, Handler handler)
      : policy_(std::move(policy)),
        handler_(std::move(handler)),
        executor_(boost::asio::get_associated_executor(handler_)),
        pending_(PendingWaits::of(executor_)) {
    pending_.add(*this);
  }

  void start() {
    // The cancellation handler goes in first: once the waiter is linked,
    // another thread may wake it at any moment.
    auto slot = boost::asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) slot.template emplace<CancelHandler>(this);
    std::unique_lock lock(policy_.mutex());
    if (!policy_.ready(*this)) {
      policy_.waiters().push_back(*this);
      return;
    }
    lock.unlock();
    wake();
  }

  void wake() override {
    boost::asio::post(executor_, [this] { resume(); });
  }

  void discard() override {
    {
      std::lock_guard lock(policy_.mutex());
      // Not linked: a wake posted the resumption, which will never run.
      if (!policy_.waiters().remove(*this) && !unlinked_by_cancel_) policy_.abandon(*this);
    }
    boost::asio::get_associated_cancellation_slot(handler_).clear();
    // Destroying the handler unwinds the coroutine; the policy may hold the
    // primitive's last reference, so no lock of it is held here.
    delete this;
  }

 private:
  struct CancelHandler {
    WaitOperation* operation;
    void operator()(boost::asio::cancellation_type_t type) const {
      if (type != boost::asio::cancellation_type::none) operation->cancel();
    }
  };

  // Runs on the waiter's executor, like resume(), so the two never overlap.
  void cancel() {
    bool was_linked;
    {
      std::lock_guard lock(policy_.mutex());
      was_linked = policy_.waiters().remove(*this);
    }
    if (was_linked) {
      unlinked_by_cancel_ = true;
      wake();
    } else {
      cancelled_after_wake_ = true;  // the resumption is already on its way
    }
  }

  void resume() {
    if (unlinked_by_cancel_) return finish(std::nullopt);
    std::optional<Result> outcome;
    {
      std::lock_guard lock(policy_.mutex());
      if (cancelled_after_wake_) {
        policy_.abandon(*this);
      } else {
        outcome = policy_.complete(*this);
        if (!outcome) {
          policy_.waiters().push_back(*this);
          return;
        }
      }
    }
    finish(std::move(outcome));
  }

  void finish(std::optional<Result> outcome) {
    boost::asio::get_associated_cancellation_slot(handler_).clear();
    Handler handler = std::move(handler_);
    pending_.remove(*this);
    delete this;
    if (outcome) {
      std::move(handler)(boost::system::error_code(), std::move(*outcome));
    } else {
      // g++ 12 false positive: with an error the handler never reads the value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
      std::move(handler)(boost::system::error_code(boost::asio::error::operation_aborted), Result());
#pragma GCC diagnostic pop
    }
  }

  Policy policy_;
  Handler handler_;
  boost::asio::associated_executor_t<Handler> executor_;
  PendingWaits& pending_;
  bool unlinked_by_cancel_ = false;
  bool cancelled_after_wake_ = false;
};

// Suspends the calling coroutine until `policy` says it may go on. Pass a
// named policy: g++ 12 destroys a braced temporary inside a co_await
// expression twice. A
// cancelled wait throws boost::system::system_error(operation_aborted),
// which unwinds the coroutine as cancellation in Asio always does.
template <class Policy>
Task<typename Policy::result_type> wait_on(Policy policy) {
  using Result = typename Policy::result_type;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code, Result)>(
      [](auto handler, Policy policy) {
        using Operation = WaitOperation<Policy, std::decay_t<decltype(handler)>>;
        (new Operation(std::move(policy), std::move(handler)))->start();
      },
      boost::asio::use_awaitable, std::move(policy));
}

// The same wait as a branch of race(): cancelled, it ends with a cancelled
// BranchWait instead of throwing.
template <class Policy>
Task<BranchWait> wait_on_as_branch(Policy policy) {
  using Result = typename Policy::result_type;
  boost::system::error_code cancelled;
  auto token = boost::asio::redirect_error(boost::asio::use_awaitable, cancelled);
  (void)co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code, Result)>(
      [](auto handler, Policy policy) {
        using Operation = WaitOperation<Policy, std::decay_t<decltype(handler)>>;
        (new Operation(std::move(policy), std::move(handler)))->start();
      },
      token, std::move(policy));
  co_return BranchWait{cancelled == boost::asio::error::operation_aborted};
}

}  // namespace zelto::async_detail
