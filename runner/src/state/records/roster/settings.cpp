/*
 * Converts the settings record to and from text through the field table declared beside it.
 */
#include "runner/src/state/records/roster/settings.hpp"

namespace zelto::roster {

std::string settings_file_json(const Settings& settings) { return json::to_json_pretty(settings); }

Result<Settings> read_settings_json(std::string_view text) { return json::from_json<Settings>(text); }

}  // namespace zelto::roster
