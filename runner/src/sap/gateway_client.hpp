// The client of the gateway's query, mutation and action functions, and the
// keeper of the signed-in session: the short-lived access token in memory,
// the refresh token in the secret store, one refresh at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/guarded.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/secret_store.hpp"

namespace zelto::http {
class HttpClient;
}

namespace zelto::sap {

struct GatewayClientOptions {
  // Covers each whole request, from connecting to the end of the answer.
  std::chrono::milliseconds request_limit = std::chrono::seconds(30);
  // Plain http to hosts other than this computer (a development gateway).
  bool plain_http_allowed = false;
};

// The most bytes of one answer that are read.
inline constexpr std::size_t gateway_answer_limit = 4 * 1024 * 1024;

class GatewayClient {
 public:
  // `url` loses every trailing "/". The clock gives the time tokens are
  // judged by.
  GatewayClient(std::string url, std::shared_ptr<SecretStore> secrets, const Clock& clock,
                GatewayClientOptions options = {});
  GatewayClient(const GatewayClient&) = delete;
  GatewayClient& operator=(const GatewayClient&) = delete;

  const std::string& url() const { return url_; }

  // A signed-in call: refreshes first when the token has 120 seconds or
  // less, and once more (with one more call) when the gateway refuses it.
  Task<Result<json::Value>> call_backend_function(std::string_view kind, std::string_view function, json::Value args);

  // One POST of {"args","format","path"} to {url}/api/{kind}, no retry.
  Task<Result<json::Value>> post_backend_request(std::string_view kind, std::string_view function,
                                                 const json::Value& args, std::optional<std::string> token);

  // True when a usable access token is held afterwards, false when nobody
  // is signed in. `failed`: the token the gateway just refused.
  Task<Result<bool>> refresh_gateway_session(std::optional<std::string> failed);

  // Stores the refresh token, then holds the access token.
  Status store_gateway_tokens(const json::Value& tokens);
  // Forgets both tokens; a store failure is only logged.
  void remove_gateway_refresh_token();
  bool has_gateway_refresh_token();
  // The signed-in person's id from the held token, expired or not.
  std::optional<std::string> read_jwt_subject() const;
  // A copy of the access token held in memory, expired or not.
  std::optional<std::string> access_token() const;

 private:
  std::int64_t now_seconds() const;

  const std::string url_;
  const std::shared_ptr<http::HttpClient> http_;
  const std::shared_ptr<SecretStore> secrets_;
  const Clock& clock_;
  const GatewayClientOptions options_;
  Guarded<std::optional<std::string>> access_token_;
  AsyncMutex refresh_lock_;
};

}  // namespace zelto::sap
