// What a local client sends in one text frame, `{id, method, params}`, and
// the answer to a frame that does not read; also the call that the command
// line's one-shot client sends (a method and its params, before it adds an
// id of its own).
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/error.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/raw_json.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::roster {

struct ApiRequest {
  // Echoed in the reply byte for byte as the client wrote it; any JSON
  // value, null included.
  json::RawJson id;
  // A dotted lower-case method name ("chats.send").
  std::string method;
  // The method's arguments; null when the frame has none.
  json::Value params;

  friend bool operator==(const ApiRequest&, const ApiRequest&) = default;
};

// The answer to one request: `error` with its `message`, or `result`.
struct ApiReplyError {
  std::string message;

  friend bool operator==(const ApiReplyError&, const ApiReplyError&) = default;
};
struct ApiReply {
  std::optional<ApiReplyError> error;
  json::RawJson id;
  // Present (null included) exactly when `error` is absent.
  std::optional<json::Value> result;

  friend bool operator==(const ApiReply&, const ApiReply&) = default;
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
// Keys in byte order: `error` before `id`, `id` before `result`.
template <>
inline constexpr auto fields<roster::ApiReplyError> = record("ApiReplyError",
    field("message", &roster::ApiReplyError::message));
template <>
inline constexpr auto fields<roster::ApiReply> = record("ApiReply",
    field("error", &roster::ApiReply::error, omit_when_absent),
    field("id", &roster::ApiReply::id),
    field("result", &roster::ApiReply::result, omit_when_absent));
template <>
inline constexpr auto fields<roster::ApiCall> = record("ApiCall",
    field("method", &roster::ApiCall::method),
    field("params", &roster::ApiCall::params));
}  // namespace zelto::json

namespace zelto::roster {

// One frame's text: one JSON value followed by nothing but white space.
// Faults carry their position (" at line L column C").
Result<ApiRequest> read_api_request(std::string_view frame);

// The reply to a frame that does not read:
// {"error":{"message":"bad request: {fault}"},"id":null}.
ApiReply bad_request_reply(const Error& fault);

// The call as a value tree: {"method":…,"params":…}.
json::Value write_api_call_value(const ApiCall& call);

}  // namespace zelto::roster
