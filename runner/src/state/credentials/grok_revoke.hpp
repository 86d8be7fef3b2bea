// Revoking a Grok sign-in's refresh token at its issuer when Grok is
// disconnected. The disconnection is done by then: the revocation runs
// detached, and its failure is only logged at DEBUG (target
// zelto::provider_auth) as "grok revoke: {error}".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/http_client.hpp"
#include "agent/src/providers/signin/signin_settings.hpp"
#include "agent/src/providers/provider_factory.hpp"

namespace zelto::credentials {

inline constexpr std::string_view grok_issuer_variable = "ZELTO_GROK_ISSUER";

// The issuer without its trailing "/" characters.
std::string trim_issuer(std::string_view issuer);
// {issuer}/oauth2/revoke
std::string grok_revoke_endpoint(std::string_view issuer);

// The Grok issuer: ZELTO_GROK_ISSUER (read as a base URL, then trimmed),
// else the sign-in settings' default issuer; none when both are empty.
std::optional<std::string> grok_issuer(const agent::EnvironmentReader& environment,
                                       const agent::SignInSettings& settings);

// POSTs the form token={refresh token}&client_id={client id} to the
// issuer's revocation endpoint: "Revoke request failed: {error}" when it
// cannot be sent, "Revoke answered {status}" outside 2xx. An issuer that is
// neither https nor loopback http receives nothing (the token address
// rule's error).
Task<Status> send_grok_revocation(const http::HttpClient& client, std::string issuer, std::string client_id,
                                  std::string refresh_token);

// send_grok_revocation with its failure logged at DEBUG; also skipped with
// that line when no issuer or client id is set.
Task<void> revoke_grok_refresh_token(std::shared_ptr<const http::HttpClient> client,
                                     std::optional<std::string> issuer, std::string client_id,
                                     std::string refresh_token);

}  // namespace zelto::credentials
