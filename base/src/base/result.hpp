// Result<T>: a value or an Error. Result<void> (alias Status) carries only
// success or an Error.
#pragma once

#include <cassert>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/src/base/error.hpp"

namespace zelto {

// Wraps an Error so that it converts into any Result<T>:
// `return fail("Unknown chat");`
struct Failure {
  Error error;
};

inline Failure fail(std::string message) { return Failure{Error(std::move(message))}; }
inline Failure fail(Error error) { return Failure{std::move(error)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Failure> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked(), std::get<0>(state_); }
  const T& value() const& { return checked(), std::get<0>(state_); }
  T&& value() && { return checked(), std::move(std::get<0>(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return errored(), std::get<1>(state_); }
  Error&& error() && { return errored(), std::move(std::get<1>(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Wraps the error (if any) with an outer message.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(std::get<1>(state_)).context(std::move(outer));
  }

 private:
  // Reading the wrong side is a broken invariant, not an expected failure.
  void checked() const {
    if (!ok()) std::abort();
  }
  void errored() const {
    if (ok()) std::abort();
  }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Failure failure) : error_(std::move(failure.error)), failed_(true) {}
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (failed_) std::abort();
  }
  const Error& error() const& {
    if (!failed_) std::abort();
    return error_;
  }
  Error&& error() && {
    if (!failed_) std::abort();
    return std::move(error_);
  }
  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(error_).context(std::move(outer));
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace zelto

// Evaluates a Result expression; on failure returns its error from the
// enclosing function, else yields the value (GNU statement expression).
#define ZELTO_TRY(...)                                                       \
  ({                                                                         \
    auto zelto_try_result_ = (__VA_ARGS__);                                  \
    if (!zelto_try_result_.ok()) return ::zelto::fail(std::move(zelto_try_result_).error()); \
    std::move(zelto_try_result_).value();                                    \
  })

// The same for a Status: returns its error, yields nothing.
#define ZELTO_TRY_STATUS(...)                                                \
  do {                                                                       \
    auto zelto_try_status_ = (__VA_ARGS__);                                  \
    if (!zelto_try_status_.ok()) return ::zelto::fail(std::move(zelto_try_status_).error()); \
  } while (0)

// Coroutine forms: co_return the error instead of return. Assign the value
// with `ZELTO_CO_TRY(auto x, expr);`.
#define ZELTO_CO_TRY(decl, ...)                                              \
  auto ZELTO_CONCAT_(zelto_co_try_, __LINE__) = (__VA_ARGS__);               \
  if (!ZELTO_CONCAT_(zelto_co_try_, __LINE__).ok())                          \
    co_return ::zelto::fail(std::move(ZELTO_CONCAT_(zelto_co_try_, __LINE__)).error()); \
  decl = std::move(ZELTO_CONCAT_(zelto_co_try_, __LINE__)).value()

#define ZELTO_CO_TRY_STATUS(...)                                             \
  do {                                                                       \
    auto zelto_co_try_status_ = (__VA_ARGS__);                               \
    if (!zelto_co_try_status_.ok())                                          \
      co_return ::zelto::fail(std::move(zelto_co_try_status_).error());      \
  } while (0)

#define ZELTO_CONCAT_INNER_(a, b) a##b
#define ZELTO_CONCAT_(a, b) ZELTO_CONCAT_INNER_(a, b)
