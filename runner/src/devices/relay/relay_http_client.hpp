// The one relay HTTP client of the process: the outgoing HTTP client with the
// relay's default header lines (`zelto-protocol: 2`, the user agent) and a
// 60-second limit per request unless a call sets its own. Only http and
// https, no redirects followed (a 3xx reads as a refusal), server
// certificates checked against the system store: the base URL comes from
// settings, the environment and pairing strings, and a bearer token must
// never reach another scheme.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/http/http_client.hpp"

namespace zelto::relay {

inline constexpr std::string_view relay_protocol_header = "zelto-protocol";
inline constexpr std::string_view relay_protocol_version = "2";
// "zelto/{version} ({operating system})".
inline constexpr std::string_view relay_user_agent = "zelto/0.1.9 (linux)";
inline constexpr std::chrono::seconds relay_request_timeout{60};
inline constexpr std::chrono::seconds relay_file_timeout{600};

class RelayHttpClient {
 public:
  explicit RelayHttpClient(std::shared_ptr<http::HttpClient> http) : http_(std::move(http)) {}

  const http::HttpClient& http() const { return *http_; }

 private:
  std::shared_ptr<http::HttpClient> http_;
};

using RelayHttpClientHandle = std::shared_ptr<const RelayHttpClient>;

// A new client with its own connection pool; the HTTP library's error as a
// general error.
Result<RelayHttpClientHandle> build_relay_http_client(http::HttpClientOptions options = {});

}  // namespace zelto::relay
