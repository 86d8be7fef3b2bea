/*
 * Passes plugin statuses to the generic JSON layer, where the type's `fields` record decides
 * member order and what may be missing, so a change of format belongs in that record rather than
 * in these functions.
 */
#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::roster {

void write_plugin_status_json(std::string& out, const PluginStatus& status) { json::append_json(out, status); }

std::string plugin_status_json(const PluginStatus& status) { return json::to_json(status); }

json::Value write_plugin_status_value(const PluginStatus& status) { return json::to_value(status); }

Result<PluginStatus> deserialize_plugin_status(std::string_view text) { return json::from_json<PluginStatus>(text); }

Result<std::vector<PluginStatus>> read_plugin_status_list_json(std::string_view text) {
  return json::from_json<std::vector<PluginStatus>>(text);
}

}  // namespace zelto::roster
