// The pool for blocking work (file walks, SQLite, process spawning), kept
// apart from the workers that run tasks, and the one helper that sends work
// there: run_blocking.
#pragma once

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/src/base/async/task.hpp"

namespace boost::asio {
class execution_context;
}

namespace zelto {

// The most threads the blocking pool of one runtime starts.
inline constexpr std::size_t kDefaultBlockingThreads = 512;

// Changes the thread limit of the blocking pool of `context` (the runtime
// sets it once at start).
void set_blocking_thread_limit(boost::asio::execution_context& context, std::size_t limit);

namespace async_detail {

// One piece of work queued on the blocking pool.
class BlockingJob {
 public:
  virtual ~BlockingJob() = default;
  virtual void run() = 0;
};

void submit_blocking(boost::asio::execution_context& context, std::shared_ptr<BlockingJob> job);

template <class F, class Handler>
class BlockingCall final : public BlockingJob,
                           public std::enable_shared_from_this<BlockingCall<F, Handler>> {
 public:
  using Value = TaskValue<std::invoke_result_t<F&>>;

  BlockingCall(F f, Handler handler) : f_(std::move(f)), handler_(std::move(handler)) {}

  // Called on the waiting coroutine's executor.
  void start(boost::asio::execution_context& context) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) slot.template emplace<CancelHandler>(this->weak_from_this());
    submit_blocking(context, this->shared_from_this());
  }

  void run() override {
    int expected = kQueued;
    if (!state_.compare_exchange_strong(expected, kRunning)) return;  // abandoned
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f_();
        value_.emplace();
      } else {
        value_.emplace(f_());
      }
    } catch (...) {
      error_ = std::current_exception();
    }
    state_.store(kFinished);
    deliver();
  }

 private:
  enum : int { kQueued, kRunning, kFinished, kAbandoned };

  struct CancelHandler {
    std::weak_ptr<BlockingCall> call;
    void operator()(boost::asio::cancellation_type_t type) const {
      auto alive = call.lock();
      if (!alive || type == boost::asio::cancellation_type::none) return;
      // Only work that has not begun is abandoned: running work may borrow
      // the waiting coroutine's locals, so the wait lasts until it is done.
      int expected = kQueued;
      if (alive->state_.compare_exchange_strong(expected, kAbandoned)) {
        alive->error_ = std::make_exception_ptr(
            boost::system::system_error(boost::asio::error::operation_aborted));
        alive->deliver();
      }
    }
  };

  void deliver() {
    auto executor = boost::asio::get_associated_executor(handler_);
    boost::asio::post(executor, [self = this->shared_from_this()] {
      boost::asio::get_associated_cancellation_slot(self->handler_).clear();
      std::move(self->handler_)(self->error_, std::move(self->value_));
    });
  }

  std::atomic<int> state_{kQueued};
  F f_;
  Handler handler_;
  std::optional<Value> value_;
  std::exception_ptr error_;
};

boost::asio::execution_context& context_of(const boost::asio::any_io_executor& executor);

}  // namespace async_detail

// Runs `f` on a thread of the blocking pool and gives its result (or
// rethrows its exception). Cancelling the wait (a lost race) drops work that
// has not begun; work that has begun is waited for.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F f) {
  using Result = std::invoke_result_t<F&>;
  using Value = TaskValue<Result>;
  auto executor = co_await boost::asio::this_coro::executor;
  std::optional<Value> value =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                           void(std::exception_ptr, std::optional<Value>)>(
          [&executor](auto handler, F f) {
            using Call = async_detail::BlockingCall<F, std::decay_t<decltype(handler)>>;
            std::make_shared<Call>(std::move(f), std::move(handler))
                ->start(async_detail::context_of(executor));
          },
          boost::asio::use_awaitable, std::move(f));
  if constexpr (!std::is_void_v<Result>) co_return std::move(*value);
}

}  // namespace zelto
