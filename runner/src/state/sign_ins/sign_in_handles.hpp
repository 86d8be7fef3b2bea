// The handles that stop a browser sign-in: one for the provider sign-in
// under way, one for a plugin's. Starting one cancels the one it replaces.
#pragma once

#include <optional>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sign_ins {

// A fresh handle in place of the stored one, which is then cancelled.
CancellationToken begin_provider_sign_in(app::App& app);
// Cancels the stored handle; it stays stored, cancelled.
void cancel_provider_sign_in(app::App& app);
// A fresh handle stored with the plugin id; an earlier one is cancelled.
CancellationToken begin_plugin_sign_in(app::App& app, std::string_view plugin_id);
// Cancels the stored handle when none or its own plugin id is given.
void cancel_plugin_sign_in(app::App& app, std::optional<std::string_view> plugin_id);

}  // namespace zelto::sign_ins
