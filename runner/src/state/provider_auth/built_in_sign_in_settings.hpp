// This build's sign-in values, set when it was configured (cmake -D…): the
// providers issue them. The client ids and the originator may also be given
// when zelto runs, so that tests and users need no rebuild.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/src/providers/signin/signin_settings.hpp"

namespace zelto::provider_auth {

inline constexpr std::string_view grok_client_id_variable = "ZELTO_GROK_CLIENT_ID";
inline constexpr std::string_view chatgpt_client_id_variable = "ZELTO_CHATGPT_CLIENT_ID";
inline constexpr std::string_view chatgpt_originator_variable = "ZELTO_CHATGPT_ORIGINATOR";

// A variable's value, none when unset; an empty function reads the process's
// own environment.
using VariableLookup = std::function<std::optional<std::string>(const char* name)>;

// The build's values, each of the three above replaced by its variable when
// that is set and not empty.
agent::SignInSettings built_in_sign_in_settings(const VariableLookup& variable = {});

}  // namespace zelto::provider_auth
