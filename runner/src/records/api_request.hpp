// What a local client sends in one text frame, `{id, method, params}`, and
// the answer to a frame that does not read; also the call that the command
// line's one-shot client sends (a method and its params, before it adds an
// id of its own).
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/error.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::roster {

struct ApiRequest {
  // Echoed in the reply; any JSON value, null included.
  json::Value id;
  // A dotted lower-case method name ("chats.send").
  std::string method;
  // The method's arguments; null when the frame has none.
  json::Value params;

  friend bool operator==(const ApiRequest&, const ApiRequest&) = default;
};

// One local API call as a client builds it.
struct ApiCall {
  std::string method;
  json::Value params;

  friend bool operator==(const ApiCall&, const ApiCall&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
// Faults name "struct Request" (clients see it in "bad request" replies).
// `id` must be given, yet null counts as given. The array form is [id,
// method] or [id, method, params].
template <>
inline constexpr auto fields<roster::ApiRequest> = record("Request",
    field("id", &roster::ApiRequest::id),
    field("method", &roster::ApiRequest::method),
    field("params", &roster::ApiRequest::params, defaulted));
template <>
inline constexpr auto fields<roster::ApiCall> = record("ApiCall",
    field("method", &roster::ApiCall::method),
    field("params", &roster::ApiCall::params));
}  // namespace zelto::json

namespace zelto::roster {

// One frame's text: one JSON value followed by nothing but white space.
// Faults carry their position (" at line L column C").
Result<ApiRequest> read_api_request(std::string_view frame);

// The reply to a frame that does not read, as a value:
// {"error":{"message":"bad request: {fault}"},"id":null}.
json::Value bad_request_reply(const Error& fault);

// The call as a value tree: {"method":…,"params":…}.
json::Value write_api_call_value(const ApiCall& call);

}  // namespace zelto::roster
