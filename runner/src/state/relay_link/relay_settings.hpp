// Which relay URL is in force, the URL the user sets, and the relay status
// local clients see (connected, update required, last error).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/records/roster/settings.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay_link {

inline constexpr const char* relay_url_variable = "ZELTO_RELAY_URL";
inline constexpr const char* dev_variable = "ZELTO_DEV";
inline constexpr const char* default_relay_url_variable = "ZELTO_DEFAULT_RELAY_URL";
inline constexpr std::uint16_t dev_relay_port = 8787;

// White space trimmed from both ends, then every trailing "/" removed;
// none when nothing is left.
std::optional<std::string> normalize_url_text(std::string_view text);

// ZELTO_RELAY_URL trimmed and stripped when it is valid UTF-8 and not
// blank (a value of only slashes then gives none, without looking further);
// otherwise the settings' URL, trimmed and stripped.
std::optional<std::string> read_relay_url_setting(const app::App& app, const roster::Settings& settings);

// ZELTO_DEV set to valid, non-empty text other than "0".
bool dev_mode_on(const app::AppEnvironment& environment);

// With dev_mode_on: "http://{LAN address or 127.0.0.1}:8787".
std::optional<std::string> derive_dev_relay_url(const app::App& app);

// ZELTO_DEFAULT_RELAY_URL trimmed and stripped.
std::optional<std::string> read_default_relay_url(const app::App& app);

// The relay URL in force, first answer winning: the setting (above), then
// ZELTO_RELAY_URL exactly as set when valid and not empty, the machine
// record's URL, the development relay, the default; else none. Computed
// afresh on every call.
std::optional<std::string> relay_url(const app::App& app);

// Stores the user's relay URL (normalised; blank is none) and writes
// settings.json under the settings lock. When the file cannot be written
// the previous value is restored and the error returned. Then forgets the
// relay token, clears the stored error and the update flag (announcing the
// status when either was set) and wakes the sync task.
Status set_relay_url(app::App& app, std::optional<std::string_view> url);

// Records the last relay error; announces the status only when it changed
// (message and unknown_machine compared).
void set_relay_status(app::App& app, std::optional<roster::RelayError> error);

// Records why what arrives cannot be stored, or clears it; announces the
// status only when it changed.
void set_incoming_store_error(app::App& app, std::optional<std::string> error);

// The relay's error as local clients see it: the last error of the relay,
// else why what arrives cannot be stored.
std::optional<roster::RelayError> relay_error_for_clients(const app::App& app);

// The status as local clients see it.
roster::RelayStatus relay_status(const app::App& app);

// Sends relay.status, holding the relay_error lock while it sends.
void broadcast_relay_status(app::App& app);

}  // namespace zelto::relay_link
