// A value behind its own mutex, reached only through with_lock.
//
//   Guarded<Roster> roster;
//   const auto count = roster.with_lock([](Roster& r) { return r.bots.size(); });
//
// The function runs while the mutex is held and must be synchronous: a
// callable that returns an awaitable (a coroutine lambda, a Task) does not
// compile, so the lock can never be held across a co_await. Take copies out
// and do the waiting after with_lock returns.
#pragma once

#include <concepts>
#include <coroutine>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace zelto {

namespace detail {

// Anything a coroutine could co_await or a coroutine function returns.
template <class T>
concept AwaitableLike = requires(T& value) { value.await_ready(); } ||
                        requires(T&& value) { std::forward<T>(value).operator co_await(); } ||
                        requires(T&& value) { operator co_await(std::forward<T>(value)); } ||
                        requires { typename std::coroutine_traits<T>::promise_type; };

template <class Fn, class Arg>
concept SynchronousWith =
    std::is_invocable_v<Fn, Arg> && !AwaitableLike<std::remove_cvref_t<std::invoke_result_t<Fn, Arg>>>;

}  // namespace detail

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(value) under the lock and returns its result by value (a
  // reference into the guarded value would outlive the lock). An exception from
  // fn is a broken invariant: the value may be half-changed, so the process
  // stops (noexcept) rather than let anyone see it. A const Guarded hands fn a
  // const value. Also callable as with_lock(guarded, fn).
  template <class G, class Fn>
    requires std::same_as<std::remove_const_t<G>, Guarded> &&
             detail::SynchronousWith<Fn, std::conditional_t<std::is_const_v<G>, const T&, T&>>
  friend auto with_lock(G& guarded, Fn&& fn) noexcept {
    return run_locked(guarded, std::forward<Fn>(fn));
  }

  template <class Fn>
    requires detail::SynchronousWith<Fn, T&>
  auto with_lock(Fn&& fn) noexcept {
    return run_locked(*this, std::forward<Fn>(fn));
  }

  // A copy of the value, taken under the lock.
  T copy() const {
    return run_locked(*this, [](const T& value) { return value; });
  }

 private:
  template <class G, class Fn>
  static auto run_locked(G& guarded, Fn&& fn) {
    std::lock_guard lock(guarded.mutex_);
    return std::invoke(std::forward<Fn>(fn), guarded.value_);
  }

  mutable std::mutex mutex_;
  T value_;
};

}  // namespace zelto
