// A restored OAuth sign-in on a live connection: it gives the transport
// the access token, renews it with the refresh token when the server
// refuses it (one renewal at a time; requests that failed meanwhile use
// the new token), and hands every renewal to whoever saves it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/access_tokens.hpp"
#include "runner/src/plugins/mcp/host_http.hpp"
#include "runner/src/plugins/mcp/oauth_client.hpp"
#include "runner/src/plugins/mcp/server_connection.hpp"

namespace zelto::mcp {

class OAuthSession final : public AccessTokens, public SignInHandle {
 public:
  // Called after each renewal with the client id and the new token answer.
  using Renewed = std::function<void(const std::string& client_id, const json::Value& tokens)>;

  // `metadata` none: discovered from the server on the first renewal.
  OAuthSession(HostHttp http, std::string server_url, std::optional<AuthServerMetadata> metadata,
               std::string client_id, json::Value tokens, Renewed renewed);

  Task<Result<std::string>> current() override;
  Task<bool> renew(std::string rejected) override;

  const AsyncMutex& lock() const override { return renewal_; }
  bool has_client_configuration() const override { return true; }
  std::optional<std::string> client_id() const override { return client_id_; }
  json::Value token_answer() const override;

  // How many renewals reached the token endpoint (for tests and logs).
  std::size_t renewals() const;

 private:
  const HostHttp http_;
  const std::string server_url_;
  const std::string client_id_;
  const Renewed renewed_;
  AsyncMutex renewal_;  // one renewal at a time

  mutable std::mutex mutex_;  // guards the three below
  std::optional<AuthServerMetadata> metadata_;
  std::string resource_;
  json::Value tokens_;
  std::size_t renewals_ = 0;
};

}  // namespace zelto::mcp
