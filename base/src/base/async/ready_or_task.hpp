// A value that is often there at once and otherwise comes from a task.
//
// `co_await std::move(x)` inside a Task gives a ready value without
// suspending and without a coroutine frame: the awaiting coroutine goes on
// as after a plain function call. An unready one awaits its task exactly as
// `co_await task` would. Helpers that take a Task (race, with_deadline,
// spawn) take it converted: `Task<T> t = std::move(x);`, which wraps a ready
// value in a task that gives it.
//
// The ready value may be kept as another type, `Ready`, that T is made
// from as it is awaited: a Result<std::shared_ptr<X>> kept as the pointer
// is made in place from it, where a Result kept whole would be moved.
//
// Asio suspends on every co_await it knows (a Task, an asynchronous
// operation), so the road without suspension is taught to it here: the type
// is declared an asynchronous operation completing with T, and the awaiter
// Asio makes for such an operation is, for this type alone, one that is
// ready when the value is. That awaiter is an Asio detail, fixed to the
// Boost release below; another release must check it still matches.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/version.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/src/base/async/task.hpp"

static_assert(BOOST_VERSION / 100 == 1081,
              "ready_or_task.hpp specialises an Asio detail of Boost 1.81: check awaitable_async_op before moving on");

namespace zelto {

template <class T, class Ready = T>
class ReadyOrTask;

}  // namespace zelto

namespace boost::asio::detail {
template <class T, class Ready>
class awaitable_async_op<void(T), zelto::ReadyOrTask<T, Ready>, any_io_executor>;
}  // namespace boost::asio::detail

namespace zelto {

template <class T, class Ready>
class ReadyOrTask {
  static_assert(!std::is_void_v<T> && !std::is_reference_v<T>, "a ReadyOrTask gives a value");
  static_assert(std::is_constructible_v<T, Ready&&>, "a ready value makes the value given");

 public:
  ReadyOrTask(Ready value) : ready_(true) { std::construct_at(&value_, std::move(value)); }
  // The value made in place from `args`.
  template <class... Args>
  explicit ReadyOrTask(std::in_place_t, Args&&... args) : ready_(true) {
    std::construct_at(&value_, std::forward<Args>(args)...);
  }
  ReadyOrTask(Task<T> task) : ready_(false) { std::construct_at(&task_, std::move(task)); }
  ReadyOrTask(ReadyOrTask&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      : ready_(other.ready_), taken_(other.taken_) {
    if (taken_) return;
    if (ready_) {
      std::construct_at(&value_, std::move(other.value_));
    } else {
      std::construct_at(&task_, std::move(other.task_));
    }
  }
  // No assignment: Asio's own for a Task overwrites the frame it held
  // without destroying it.
  ReadyOrTask& operator=(ReadyOrTask&&) = delete;
  ReadyOrTask(const ReadyOrTask&) = delete;
  ReadyOrTask& operator=(const ReadyOrTask&) = delete;
  ~ReadyOrTask() {
    if (taken_) return;
    if (ready_) {
      std::destroy_at(&value_);
    } else {
      std::destroy_at(&task_);
    }
  }

  bool is_ready() const noexcept { return ready_; }

  // The same as a task, for the helpers that take one.
  operator Task<T>() && {
    if (ready_) return given(std::move(value_));
    return std::move(task_);
  }

 private:
  friend class boost::asio::detail::awaitable_async_op<void(T), ReadyOrTask<T, Ready>, boost::asio::any_io_executor>;

  static Task<T> given(Ready value) { co_return T(std::move(value)); }

  // The ready value moved out and what the move left dropped at once,
  // while the compiler still knows it empty, so that dropping it costs
  // nothing and the destructor has nothing left to do.
  T take_value() {
    T value(std::move(value_));
    std::destroy_at(&value_);
    taken_ = true;
    return value;
  }

  // One of the two, as ready_ says: a plain flag rather than a variant, so
  // that making, taking and dropping a ready value branch on one byte
  // instead of visiting alternatives.
  union {
    Ready value_;
    Task<T> task_;
  };
  const bool ready_;
  bool taken_ = false;
};

// The same as a task, where a helper deduces the type of the Task it takes.
template <class T, class Ready>
Task<T> as_task(ReadyOrTask<T, Ready> value) {
  return Task<T>(std::move(value));
}

}  // namespace zelto

namespace boost::asio {

template <class T, class Ready>
struct is_async_operation<zelto::ReadyOrTask<T, Ready>> : std::true_type {};

template <class T, class Ready>
struct completion_signature_of<zelto::ReadyOrTask<T, Ready>> {
  using type = void(T);
};

namespace detail {

// What `co_await` in a Task makes of a ReadyOrTask: ready at once when the
// value is, else the task's own suspension and value. It refers to the
// awaited object, as Asio's own awaiter of an operation does: that object
// lives until the co_await expression ends.
template <class T, class Ready>
class awaitable_async_op<void(T), zelto::ReadyOrTask<T, Ready>, any_io_executor> {
 public:
  awaitable_async_op(zelto::ReadyOrTask<T, Ready>&& op, awaitable_frame_base<any_io_executor>*) noexcept : op_(op) {}

  bool await_ready() const noexcept { return op_.is_ready(); }

  template <class U>
  void await_suspend(coroutine_handle<awaitable_frame<U, any_io_executor>> caller) {
    op_.task_.await_suspend(caller);
  }

  T await_resume() {
    if (op_.ready_) return op_.take_value();
    return op_.task_.await_resume();
  }

 private:
  zelto::ReadyOrTask<T, Ready>& op_;
};

}  // namespace detail
}  // namespace boost::asio
