// The SAP state of the App's data folder, kept in the App's registry.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {

// The protector of this App's user: the key file under the App's
// XDG_CONFIG_HOME or its HOME.
secrets::DataProtector sap_data_protector(const app::App& app);

// The state of the App's data folder, loaded on first use with the gateway
// URL of SAP_GATEWAY_URL (or the built-in one). A failed load is returned
// unchanged and the next call tries again.
Result<std::shared_ptr<SapState>> open_sap_state(app::App& app);

// Registers a state loaded with `gateway_url`, reading no variable; a
// folder that already has its state keeps it.
Status install_sap_state(app::App& app, std::string gateway_url);

// Whether `key` is the signing key of the stored bridge, byte for byte. A
// state that cannot be opened counts as no bridge. The App's bridge signer
// check (sap_states.hpp) is this function.
bool is_bridge_signer(app::App& app, std::string_view key);

}  // namespace zelto::sap
