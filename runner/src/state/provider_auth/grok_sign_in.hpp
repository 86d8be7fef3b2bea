// Connecting Grok with the user's own account: the loopback
// authorization-code flow against the Grok issuer, the account's id and
// e-mail, and the tokens saved as the credentials' Grok sign-in.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/providers/signin/pkce.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/provider_auth/sign_in_services.hpp"

namespace zelto::app {
class App;
}

namespace zelto::provider_auth {

inline constexpr std::string_view kGrokNotSetUp = "Grok sign-in is not set up in this build";
inline constexpr std::string_view kGrokCannotListen = "Cannot listen for the sign-in callback: ";
inline constexpr std::string_view kGrokScope = "openid profile email offline_access grok-cli:access api:access";

// "http://127.0.0.1:{port}/callback"
std::string grok_redirect_uri(std::uint16_t port);
std::string grok_authorize_url(const agent::Pkce& pkce, std::string_view issuer, std::string_view client_id,
                               std::string_view redirect_uri);

// The whole attempt; the tokens once saved, or the text that ended it.
// Stopping it at any await leaves the stored sign-in as it was and closes
// the listener.
Task<Result<credentials::GrokTokens>> sign_in_grok(app::App& app, const SignInServices& services,
                                                   CancellationToken abort);

}  // namespace zelto::provider_auth
