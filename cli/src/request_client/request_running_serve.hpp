// The one-request client of a running `zelto serve`: one WebSocket
// connection to ws://127.0.0.1:{port}/ws, one request with id 1, its one
// reply, then the connection is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/error.hpp"
#include "base/src/json/value.hpp"
#include "base/src/net/tcp_socket_owner.hpp"

namespace zelto::request_client {

// The reply had no `error`: its `result`, or null.
struct ServedResult {
  json::Value value;
};
// The reply had an `error`: its `message` when that is a string, else
// "request failed".
struct ServeErrorReply {
  std::string message;
};
// No serve of this user took the connection and the upgrade.
struct NoServe {};
// The upgrade succeeded and the exchange then broke.
struct FailedExchange {
  Error error;
};
using ServeOutcome = std::variant<ServedResult, ServeErrorReply, NoServe, FailedExchange>;

struct ServeClientOptions {
  // How long the TCP connect and the upgrade may take together.
  Clock::Duration upgrade_limit = std::chrono::seconds(5);
  // Who owns the server side of the connection; a listener of another
  // user counts as no serve and is sent nothing. A request may carry an
  // API key, so it goes only to a serve of this process's own user.
  net::TcpSocketOwnerLookup owner_of = net::find_tcp_socket_owner;
  // The uid the listener must have.
  uid_t own_uid;

  ServeClientOptions();
};

// "zelto serve closed the connection".
inline constexpr std::string_view serve_closed_text = "zelto serve closed the connection";
// "request failed".
inline constexpr std::string_view request_failed_text = "request failed";

// Never "no serve" once the upgrade has succeeded; the wait for the reply
// has no limit (a method may wait for the user).
Task<ServeOutcome> request_running_serve(std::uint16_t port, std::string method, json::Value params,
                                         ServeClientOptions options = {});

}  // namespace zelto::request_client
