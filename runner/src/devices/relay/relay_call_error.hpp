// The error of every relay call: the text callers report, and the HTTP
// status when the relay answered with one (callers decide by it: 401 forget
// the token, 404 attest again, …).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/src/base/error.hpp"

namespace zelto::relay {

struct RelayCallError {
  std::string message;
  std::optional<std::uint16_t> status;

  Error to_error() const { return Error(message); }
  friend bool operator==(const RelayCallError&, const RelayCallError&) = default;
};

// A relay call's value or its RelayCallError.
template <class T>
class [[nodiscard]] RelayResult {
 public:
  RelayResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  RelayResult(RelayCallError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const RelayCallError& error() const& { return std::get<1>(state_); }
  RelayCallError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, RelayCallError> state_;
};

using RelayStatus = RelayResult<std::monostate>;

inline RelayCallError relay_error(std::string message, std::optional<std::uint16_t> status = std::nullopt) {
  return RelayCallError{std::move(message), status};
}

}  // namespace zelto::relay
