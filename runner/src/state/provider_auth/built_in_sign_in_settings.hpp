// This build's sign-in values, set when it was configured (cmake -D…): the
// providers issue them, and nothing else supplies them.
#pragma once

#include "agent/src/providers/signin/signin_settings.hpp"

namespace zelto::provider_auth {

agent::SignInSettings built_in_sign_in_settings();

}  // namespace zelto::provider_auth
