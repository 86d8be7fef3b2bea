// Connecting ChatGPT with the user's own account: the loopback
// authorization-code flow on the fixed callback port, the account id from
// the token claims, and the tokens saved as the credentials' ChatGPT
// sign-in.
#pragma once

#include <cstdint>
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

inline constexpr std::string_view kChatGptNotSetUp = "ChatGPT sign-in is not set up in this build";
inline constexpr std::string_view kChatGptScope = "openid profile email offline_access";

// "http://localhost:{port}/auth/callback": the address the sign-in server
// sends the browser back to.
std::string chatgpt_redirect_uri(std::uint16_t port);
std::string chatgpt_authorize_url(const agent::Pkce& pkce, const agent::SignInSettings& settings);

// The whole attempt; the tokens once saved, or the text that ended it.
Task<Result<credentials::ChatGptTokens>> sign_in_chatgpt(app::App& app, const SignInServices& services,
                                                         CancellationToken abort);

}  // namespace zelto::provider_auth
