// The failures of the MCP client, in one shape that every transport fills
// and the connection judgements (connection_judgement.hpp) walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zelto::mcp {

enum class McpErrorKind : std::uint8_t {
  transport,   // the transport failed; `causes` says how
  json_rpc,    // the server answered with a JSON-RPC error
  protocol,    // the server broke the protocol (a version, a message shape)
  closed,      // the conversation ended: the server went away or was closed
  timed_out,   // the request's own time limit passed
  cancelled,   // the caller cancelled the request
};

// One link of a transport failure's chain, outermost first.
enum class TransportCauseKind : std::uint8_t {
  other,
  connect_failure,     // the server could not be reached at all
  time_out,            // the transport's own time limit
  http_status,         // an HTTP answer with `status`
  auth_required,       // the server wants a sign-in; `challenge` is its WWW-Authenticate
  insufficient_scope,  // the token lacks a scope; `challenge` as above
};

struct TransportCause {
  TransportCauseKind kind = TransportCauseKind::other;
  std::string text;
  std::optional<int> status;  // http_status
  std::string challenge;      // auth_required, insufficient_scope

  friend bool operator==(const TransportCause&, const TransportCause&) = default;
};

struct McpError {
  McpErrorKind kind = McpErrorKind::protocol;
  std::string message;
  std::optional<std::int64_t> code;   // json_rpc
  std::vector<TransportCause> causes;  // transport

  // The text shown to users: "MCP error {code}: {message}" for a JSON-RPC
  // error, the message itself otherwise.
  std::string text() const;

  friend bool operator==(const McpError&, const McpError&) = default;
};

McpError protocol_error(std::string message);
McpError closed_error(std::string message);

// What the client gives: a value or an McpError.
template <class T>
class McpResult {
 public:
  // A closed error: what the runtime hands a wait that was cancelled.
  McpResult() : state_(std::in_place_index<1>, McpError{McpErrorKind::closed, "no answer", {}, {}}) {}
  McpResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit like Result
  McpResult(McpError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const McpError& error() const& { return std::get<1>(state_); }
  McpError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, McpError> state_;
};

}  // namespace zelto::mcp
