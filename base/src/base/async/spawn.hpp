// Starting tasks: detached, or with a handle to await their value.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/src/base/async/detail/fatal.hpp"
#include "base/src/base/async/detail/waiter.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

namespace async_detail {

template <class T>
struct JoinState {
  std::mutex mutex;
  std::optional<TaskValue<T>> value;
  bool finished = false;
  WaitList waiters;

  void finish(TaskValue<T> result) {
    std::lock_guard lock(mutex);
    value.emplace(std::move(result));
    finished = true;
    waiters.wake_all();
  }
};

template <class T>
struct JoinPolicy {
  using result_type = TaskValue<T>;
  std::shared_ptr<JoinState<T>> state;

  std::mutex& mutex() { return state->mutex; }
  WaitList& waiters() { return state->waiters; }
  bool ready(Waiter&) { return state->finished; }
  std::optional<result_type> complete(Waiter&) {
    if (!state->value) fatal("a task's handle was joined twice");
    std::optional<result_type> value = std::move(state->value);
    state->value.reset();
    return value;
  }
  void abandon(Waiter&) {}
};

template <class T>
Task<void> run_joined(std::shared_ptr<JoinState<T>> state, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    state->finish(std::monostate{});
  } else {
    state->finish(co_await std::move(task));
  }
}

inline void on_task_exit(std::exception_ptr error) {
  if (error) task_failed(error);
}

}  // namespace async_detail

// The handle of a task started by spawn(). Dropping it detaches the task,
// which runs to its end regardless.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;

  // Waits for the task and gives its value; at most once per task.
  // Cancel-safe: a join that loses a race leaves the value for a later join.
  Task<T> join() { return join_state(state_); }

  // False for a default-made handle.
  bool is_finished() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

 private:
  template <class U>
  friend JoinHandle<U> spawn(const boost::asio::any_io_executor&, Task<U>);

  explicit JoinHandle(std::shared_ptr<async_detail::JoinState<T>> state)
      : state_(std::move(state)) {}

  static Task<T> join_state(std::shared_ptr<async_detail::JoinState<T>> state) {
    async_detail::JoinPolicy<T> policy{std::move(state)};
    if constexpr (std::is_void_v<T>) {
      co_await async_detail::wait_on(std::move(policy));
    } else {
      co_return co_await async_detail::wait_on(std::move(policy));
    }
  }

  std::shared_ptr<async_detail::JoinState<T>> state_;
};

// Starts `task` on `executor` with nobody waiting for it. The task never runs
// inside this call, even on the executor's own thread: it starts from a
// posted handler. An exception that escapes it is a broken invariant and ends
// the process.
inline void spawn_detached(const boost::asio::any_io_executor& executor, Task<void> task) {
  boost::asio::post(executor, [executor, task = std::move(task)]() mutable {
    boost::asio::co_spawn(executor, std::move(task), &async_detail::on_task_exit);
  });
}

// Starts `task` on `executor` and returns the handle that awaits its value.
// The task starts at once, whether or not the handle is ever joined.
template <class T>
JoinHandle<T> spawn(const boost::asio::any_io_executor& executor, Task<T> task) {
  auto state = std::make_shared<async_detail::JoinState<T>>();
  spawn_detached(executor, async_detail::run_joined<T>(state, std::move(task)));
  return JoinHandle<T>(std::move(state));
}

}  // namespace zelto
