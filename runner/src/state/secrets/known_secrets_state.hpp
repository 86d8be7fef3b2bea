// Keeping the App's known secrets up to date with what it holds: each
// function replaces one group with the values held now. Call them after the
// state they read changed, with none of the App's locks held.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::secrets {

// The providers' keys and sign-in tokens (group "credentials").
void note_credential_secrets(app::App& app);

// The identity's master secret, the machine secret and the account key
// (group "machine").
void note_machine_secrets(app::App& app);

// The text values of one plugin's secrets, those inside objects (a sign-in's
// tokens) included (group "plugin {id}").
void note_plugin_secrets(app::App& app, std::string_view plugin_id, const std::vector<json::Value>& secrets);

}  // namespace zelto::secrets
