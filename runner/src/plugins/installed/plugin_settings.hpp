// The settings users and sign-ins give an installed plugin: variable
// values, saved sign-ins, status overrides and sign-out, and the detail a
// plugin's page shows. Each takes the plugin lock itself, so none may be
// called with it held; announcements follow its release.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::app {
class App;
}

namespace zelto::installed {

// Stores the values (apply_plugin_variables), saves, and answers the
// plugin's status; then its connections are dropped, its catalog fetched
// again and the change announced. "Unknown plugin"; a failed save is
// returned with the values kept in memory.
Result<roster::PluginStatus> set_plugin_variables(app::App& app, std::string_view plugin_id,
                                                  const std::map<std::string, std::string>& values);

// Saves (or with none removes) the server's sign-in, bound to the server's
// current origin, and clears the plugin's override. Announces nothing:
// the caller does when it needs to. "Unknown plugin"; a failed save is
// returned with the sign-in taken back and the override kept.
Status save_server_sign_in(app::App& app, std::string_view plugin_id, std::string_view server_name,
                           std::optional<json::Value> sign_in);

// Shows `status` in place of the plugin's computed one, or with none goes
// back to it; the plugin need not be installed. Then republishes.
void set_plugin_status_override(app::App& app, std::string_view plugin_id, std::optional<StatusOverride> status);

// Forgets the saved sign-ins of the plugin's OAuth servers (only the named
// one, when a name is given), its device-code prompt and its override;
// challenges stay. A plugin that is not installed loses the named server's
// sign-in and answers no status. Then its connections are dropped and the
// change announced.
Result<std::optional<roster::PluginStatus>> sign_out_plugin(app::App& app, std::string_view plugin_id,
                                                            std::optional<std::string_view> server_name);

// The plugin's detail object (plugin_detail_value); "Unknown plugin".
Result<json::Value> plugin_detail(app::App& app, std::string_view plugin_id);

}  // namespace zelto::installed
