// The object a user interface shows on a plugin's page: its manifest,
// status, variables, servers with their sign-in state, skills and any held
// marketplace update. Secret values never leave the Runner through it.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"

namespace zelto::installed {

// "Unknown plugin" when no entry has the id. Plugin lock held by the
// caller. A plain variable's `value` comes from the plain values only, so a
// value stored as a secret is never shown, whatever its name.
Result<json::Value> plugin_detail_value(const PluginState& state, std::string_view plugin_id);

}  // namespace zelto::installed
