/*
 * Saves the plugin state under the App's home folder, with a secrets protector built from the
 * App's environment for each save.
 */
#include "runner/src/plugins/installed/plugin_lock.hpp"

#include "runner/src/state/secrets/user_data_protector.hpp"

namespace zelto::installed {

Status save_app_plugin_state(app::App& app, const PluginState& state) {
  secrets::DataProtector protector = secrets::user_data_protector(app.environment);
  return save_plugin_state(state, app.home, protector);
}

}  // namespace zelto::installed
