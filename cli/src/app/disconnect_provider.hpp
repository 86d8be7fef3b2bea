// Disconnecting a provider: a built-in one forgets its key or sign-in, a
// custom one is removed; either way the change is stamped, saved,
// published and announced even when nothing was stored.
#pragma once

#include <string_view>

#include "agent/src/base/result.hpp"

namespace zelto::app {

class App;

// "Unknown provider {id}" for an id that is neither built in nor a stored
// custom provider. Revoking a Grok sign-in at its issuer needs the sign-in
// settings, which this build leaves empty, so none is revoked yet.
Status disconnect_provider(App& app, std::string_view provider_id);

}  // namespace zelto::app
