// Structured log events: a level, a target (a module path such as
// "zelto::sync"), a short lower-case message naming the action, and fields.
//
//   log::warn("zelto::sync", "relay rejected blob; dropping", {{"error", error}, {"chat_id", id}});
//   ZELTO_LOG_DEBUG("zelto::sync", "uploading blob", {"kind", kind}, {"size", size});
//
// An event the installed filter drops costs one atomic load when its level is
// below every directive, else one filter lookup; the fields are views of the
// caller's values and are only turned into text when the event is written.
// The macro forms skip evaluating their field expressions as well. Before a
// logger is installed (logger.hpp) every event is dropped.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/src/base/error.hpp"
#include "base/src/base/log_level.hpp"

namespace zelto::log {

// Writes a field value as text; the line escapes it later. Types with a
// free `to_string(value)` found by argument-dependent lookup, or a
// `.string()` member (paths), are loggable as well.
void append_value(std::string& out, std::string_view value);
void append_value(std::string& out, bool value);
void append_value(std::string& out, std::int64_t value);
void append_value(std::string& out, std::uint64_t value);
void append_value(std::string& out, double value);
void append_value(std::string& out, const Error& value);
void append_value(std::string& out, const std::error_code& value);

namespace detail {

template <class T>
void append_any(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    append_value(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_value(out, std::string_view(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_value(out, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    append_value(out, static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    append_value(out, static_cast<double>(value));
  } else if constexpr (std::is_base_of_v<Error, T> || std::is_same_v<T, std::error_code>) {
    append_value(out, value);
  } else if constexpr (requires { { to_string(value) } -> std::convertible_to<std::string_view>; }) {
    append_value(out, std::string_view(to_string(value)));
  } else {
    append_value(out, std::string_view(value.string()));
  }
}

template <class T>
concept Loggable = std::is_arithmetic_v<T> || std::is_convertible_v<const T&, std::string_view> ||
                   std::is_base_of_v<Error, T> || std::is_same_v<T, std::error_code> ||
                   requires(const T& value) {
                     { to_string(value) } -> std::convertible_to<std::string_view>;
                   } || requires(const T& value) {
                     { value.string() } -> std::convertible_to<std::string_view>;
                   };

}  // namespace detail

// A view of one field's value; it refers to the caller's object, which lives
// until the logging call returns.
class FieldValue {
 public:
  template <class T>
    requires detail::Loggable<T>
  FieldValue(const T& value)  // NOLINT: implicit so that {"name", value} reads naturally
      : object_(&value), append_(&append_erased<T>) {}

  void append_to(std::string& out) const { append_(out, object_); }

 private:
  template <class T>
  static void append_erased(std::string& out, const void* object) {
    detail::append_any(out, *static_cast<const T*>(object));
  }

  const void* object_;
  void (*append_)(std::string&, const void*);
};

struct Field {
  std::string_view name;
  FieldValue value;
};

using Fields = std::initializer_list<Field>;

namespace detail {
// One past the most severe level while nothing is installed or nothing passes.
inline constexpr int nothing_passes = 5;
// The most verbose level the installed logger lets through.
extern std::atomic<int> most_verbose_level;
bool enabled_slow(Level level, std::string_view target);
}  // namespace detail

// Whether an event of this level and target would be written.
inline bool enabled(Level level, std::string_view target) {
  return static_cast<int>(level) >= detail::most_verbose_level.load(std::memory_order_relaxed) &&
         detail::enabled_slow(level, target);
}

// Writes the event when the installed logger's filter lets it through.
void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);
inline void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  write(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

inline void event(Level level, std::string_view target, std::string_view message, Fields fields = {}) {
  if (enabled(level, target)) write(level, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::error, target, message, fields);
}

}  // namespace zelto::log

// Macro forms: the fields follow the message, each as {"name", value}, and
// are not evaluated when the event is dropped.
#define ZELTO_LOG_EVENT(level, target, message, ...)                                       \
  do {                                                                                     \
    if (::zelto::log::enabled(level, target))                                              \
      ::zelto::log::write(level, target, message, ::zelto::log::Fields{__VA_ARGS__});      \
  } while (0)
#define ZELTO_LOG_TRACE(target, message, ...) ZELTO_LOG_EVENT(::zelto::log::Level::trace, target, message, __VA_ARGS__)
#define ZELTO_LOG_DEBUG(target, message, ...) ZELTO_LOG_EVENT(::zelto::log::Level::debug, target, message, __VA_ARGS__)
#define ZELTO_LOG_INFO(target, message, ...) ZELTO_LOG_EVENT(::zelto::log::Level::info, target, message, __VA_ARGS__)
#define ZELTO_LOG_WARN(target, message, ...) ZELTO_LOG_EVENT(::zelto::log::Level::warn, target, message, __VA_ARGS__)
#define ZELTO_LOG_ERROR(target, message, ...) ZELTO_LOG_EVENT(::zelto::log::Level::error, target, message, __VA_ARGS__)
