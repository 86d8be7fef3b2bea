/*
 * Turns the record of installed plugins into indented JSON text and back, both by the header's
 * field table.
 */
#include "runner/src/state/records/plugins/installed_plugin.hpp"

namespace zelto::plugins {

std::string serialize_installed_file(const InstalledFile& file) { return json::to_json_pretty(file); }

Result<InstalledFile> read_installed_file(std::string_view text) { return json::from_json<InstalledFile>(text); }

}  // namespace zelto::plugins
