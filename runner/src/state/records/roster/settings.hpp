// The record of settings.json: this Runner's own settings, not synced to
// other Devices. Loading, saving and resolving the relay URL in force are
// the data folder's and the Runner state's; this is the file's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::roster {

struct Settings {
  // The relay's base URL as the user set it; absent when none is set.
  std::optional<std::string> relay_url;

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
// The file always has the key, null when no relay URL is set.
template <>
inline constexpr auto fields<roster::Settings> = record("Settings",
    field("relay_url", &roster::Settings::relay_url, null_when_absent));
}  // namespace zelto::json

namespace zelto::roster {

// The file's text: pretty, two-space indent, no final line break:
//   {
//     "relay_url": "https://r.example"
//   }
std::string settings_file_json(const Settings& settings);

// An object (other keys skipped), or an array of at most one member; a
// `relay_url` that is missing or null reads as absent.
Result<Settings> read_settings_json(std::string_view text);

}  // namespace zelto::roster
