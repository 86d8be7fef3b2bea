/*
 * Tells the Grok issuer to revoke a refresh token. grok_issuer picks the issuer,
 * send_grok_revocation makes the request and turns its outcome into a Status, and
 * revoke_grok_refresh_token wraps that for detached use, where no caller is left to receive an
 * error and it can only be logged.
 */
#include "runner/src/state/credentials/grok_revoke.hpp"

#include <chrono>
#include <utility>

#include "base/src/base/log.hpp"
#include "base/src/http/reason_phrase.hpp"
#include "agent/src/providers/signin/form_body.hpp"
#include "agent/src/providers/signin/token_address.hpp"
#include "runner/src/state/credentials/provider_models.hpp"

namespace zelto::credentials {
namespace {

constexpr std::string_view log_target = "zelto::provider_auth";
// A revocation nobody waits for still ends.
constexpr std::chrono::seconds revoke_limit{30};

void log_revoke_failure(const Error& error) {
  log::debug(log_target, "grok revoke: " + error.message());
}

}  // namespace

std::string trim_issuer(std::string_view issuer) {
  while (issuer.ends_with('/')) issuer.remove_suffix(1);
  return std::string(issuer);
}

// Expects an issuer already passed through trim_issuer; a trailing slash would give
// "//oauth2/revoke".
std::string grok_revoke_endpoint(std::string_view issuer) { return std::string(issuer) + "/oauth2/revoke"; }

std::optional<std::string> grok_issuer(const agent::EnvironmentReader& environment,
                                       const agent::SignInSettings& settings) {
  // The environment variable wins over the settings, and both sources are trimmed so that the
  // endpoint path can be appended directly.
  if (auto overridden = env_base_url(environment, grok_issuer_variable)) return trim_issuer(*overridden);
  if (settings.default_grok_issuer.empty()) return std::nullopt;
  return trim_issuer(settings.default_grok_issuer);
}

// Holds the client by reference across the suspension, so the caller must keep it alive until the
// task ends. revoke_grok_refresh_token does so with the shared_ptr in its own frame.
Task<Status> send_grok_revocation(const http::HttpClient& client, std::string issuer, std::string client_id,
                                  std::string refresh_token) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = grok_revoke_endpoint(issuer);
  // Checked before the refresh token is put into the body, so a refused address ends the task with
  // nothing sent.
  ZELTO_CO_TRY_STATUS(agent::check_token_address(request.url));
  request.add_header("Content-Type", "application/x-www-form-urlencoded");
  request.body = agent::form_urlencode({{"token", refresh_token}, {"client_id", client_id}});
  request.timeout = revoke_limit;
  auto sent = co_await client.send(std::move(request), CancellationToken());
  if (!sent.ok()) co_return fail("Revoke request failed: " + sent.error().message());
  // Only the status decides; the body of the answer is not read.
  const std::uint16_t status = (*sent)->head().status;
  if (status < 200 || status > 299) co_return fail("Revoke answered " + http::describe_status(status));
  co_return ok_status();
}

// Takes its arguments by value because it may outlive the call that started it.
Task<void> revoke_grok_refresh_token(std::shared_ptr<const http::HttpClient> client,
                                     std::optional<std::string> issuer, std::string client_id,
                                     std::string refresh_token) {
  // Must come before the send, which dereferences the issuer.
  if (!issuer || client_id.empty()) {
    log_revoke_failure(Error("no Grok sign-in issuer and client id are set"));
    co_return;
  }
  Status revoked = co_await send_grok_revocation(*client, std::move(*issuer), std::move(client_id),
                                                 std::move(refresh_token));
  if (!revoked.ok()) log_revoke_failure(revoked.error());
}

}  // namespace zelto::credentials
