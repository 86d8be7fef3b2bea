// The protector of the secret values the data folder keeps: the key file of
// the user the App's environment names (HOME and XDG_CONFIG_HOME), so a test
// with an environment of its own never touches the real user's key.
#pragma once

#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::secrets {

secrets::DataProtector user_data_protector(const app::AppEnvironment& environment);

}  // namespace zelto::secrets
