// The requests of sign-ins made beside a server's transport (probe,
// discovery, registration, token, device-code and refresh requests): the
// host's shared client, each request under one whole-request limit, each
// answer's body bounded.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/http/http_response.hpp"
#include "base/src/http/response_head.hpp"

namespace zelto::mcp {

// The most a sign-in document or token answer may hold.
inline constexpr std::size_t kMaxSignInBodyBytes = std::size_t{1} << 20;
inline constexpr std::chrono::seconds kSignInRequestLimit{600};

struct HostHttp {
  std::shared_ptr<http::HttpClient> client;
  std::chrono::milliseconds limit = kSignInRequestLimit;
};

struct HttpAnswer {
  http::ResponseHead head;
  std::optional<std::string> body;  // none when it was not read
};

// Sends `request` under the limit; the answer's head, its body unread.
Task<Result<std::unique_ptr<http::HttpResponse>>> send_sign_in_head(const HostHttp& http, http::HttpRequest request);

// The whole body (within kMaxSignInBodyBytes), or the HTTP client's text.
Task<Result<std::string>> read_sign_in_body(http::HttpResponse& response);

// Sends `request` under the limit and reads the body (within
// kMaxSignInBodyBytes) when `read_rejected_body` or the status is 2xx.
// Fails with the HTTP client's text; a body over the bound fails.
Task<Result<HttpAnswer>> send_sign_in_request(const HostHttp& http, http::HttpRequest request,
                                              bool read_rejected_body = true);

// A POST of a form with `accept: application/json`.
http::HttpRequest form_post(std::string url, std::string form);

}  // namespace zelto::mcp
