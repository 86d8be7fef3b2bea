// Per-request options that travel from the agent loop to a provider, and the
// hooks a caller may hang on every provider request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/http/response_head.hpp"
#include "base/src/json/value.hpp"

namespace zelto::agent {

// Caller-supplied hooks, shared by the caller, every copy of the options and
// the request tasks, which run on other threads: every operation must be
// safe to call from any thread, also concurrently.
class RequestHooks {
 public:
  virtual ~RequestHooks() = default;

  // The API key to use for this request; none keeps the provider's own.
  virtual Task<std::optional<std::string>> api_key();

  // The finished request body, once, before anything is sent; may change it.
  virtual void on_payload(json::Value& body);

  // The status and headers of the response a provider accepted (2xx), once,
  // before the first event of the reply.
  virtual void on_response(std::uint16_t status, const http::ResponseHeaders& headers);
};

// A plain value, cloned into every request; the default has every field
// absent or empty.
struct RequestOptions {
  // The conversation's id, sent as "x-session-affinity".
  std::optional<std::string> session_id;
  // Time-out of the whole HTTP request.
  std::optional<std::chrono::milliseconds> timeout;
  // Extra headers of every request, sent in ascending name order.
  std::map<std::string, std::string> headers;
  // Request metadata; a text "user_id" becomes the Anthropic metadata user id.
  json::Object metadata;
  std::shared_ptr<RequestHooks> hooks;

  RequestOptions with_session_id(std::string id) const& {
    RequestOptions copy = *this;
    copy.session_id = std::move(id);
    return copy;
  }
  RequestOptions with_session_id(std::string id) && {
    session_id = std::move(id);
    return std::move(*this);
  }
  // The options with header `name` set to `value` (inserted or replaced).
  RequestOptions with_header(std::string name, std::string value) const& {
    RequestOptions copy = *this;
    copy.headers.insert_or_assign(std::move(name), std::move(value));
    return copy;
  }
  RequestOptions with_header(std::string name, std::string value) && {
    headers.insert_or_assign(std::move(name), std::move(value));
    return std::move(*this);
  }
};

// RequestOptions { headers: ["x-a"], timeout: 30s, session_id: "s", metadata:
// {"user_id":"u"}, hooks: … }: header names only (never their values), the
// hooks as "…", absent values as none.
std::string debug_text(const RequestOptions& options);

// The hooks' key when they give one (also when it is empty), else the
// provider's configured key. Never fails.
Task<std::string> resolve_api_key(RequestOptions options, std::string configured_key);

}  // namespace zelto::agent
