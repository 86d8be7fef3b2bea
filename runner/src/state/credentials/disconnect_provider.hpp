// Disconnecting a provider: a built-in one forgets its key or sign-in, a
// custom one is removed; either way the change is stamped, saved,
// published and announced even when nothing was stored.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <string_view>

#include "base/src/base/result.hpp"
#include "agent/src/providers/signin/signin_settings.hpp"

namespace zelto::app {
class App;
}

namespace zelto::credentials {


// Where a dropped Grok sign-in is revoked: the sign-in settings (issuer
// and client id; empty ones skip the revocation with its DEBUG line) and
// the executor the detached revocation runs on (none: skipped the same way).
struct GrokRevocation {
  agent::SignInSettings signin;
  boost::asio::any_io_executor executor;
};

// "Unknown provider {id}" for an id that is neither built in nor a stored
// custom provider. Disconnecting a signed-in Grok also starts, detached,
// the revocation of its refresh token at the issuer (ZELTO_GROK_ISSUER,
// else the settings' default); the call does not wait for it.
Status disconnect_provider(app::App& app, std::string_view provider_id, const GrokRevocation& revocation);

}  // namespace zelto::credentials
