// `zelto status` (the snapshot a local client receives, as JSON) and
// `zelto doctor` (seven checks of the local setup, one verdict line each).
// Both read this process's App and never ask a running serve; both try one
// write of the store, since what arrives from the other Devices is lost to
// this one while its writes do not land.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "cli/src/commands/command_io.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay_link {
class RelayClient;
}

namespace zelto::commands {

// Writes the status snapshot with a two-space indent and a line feed, each
// character of its strings that does not print as a \u escape. A
// store that takes no writes shows as the relay's error (when there is no
// other): "Cannot store what arrives from your other Devices: {error}".
Status run_status_command(app::App& app, const WriteText& out);

struct DoctorVerdict {
  bool passed = false;
  std::string label;
  std::string detail;

  friend bool operator==(const DoctorVerdict&, const DoctorVerdict&) = default;
};

// "{✔ or ✘} {label}: {detail}\n"
std::string doctor_line(const DoctorVerdict& verdict);

// The checks, in the order doctor runs them.
DoctorVerdict check_home(const std::filesystem::path& home);
DoctorVerdict check_identity(const app::App& app);
// Binds a listener on 127.0.0.1:{port} and closes it again at once.
DoctorVerdict check_port(std::uint16_t port);
// Without a URL, "not configured"; else asks the relay's health call with
// the relay client's time-out, not judging the protocol number it gives.
Task<DoctorVerdict> check_relay(relay_link::RelayClient& relay, std::optional<std::string> url);
// After a relay that answered, for a Device with a machine record: signs in
// afresh, and a 404 or 410 (the relay no longer serves this Device, which
// stops its sync) turns `answered` into a failure naming it; any other
// outcome gives `answered` back. Nothing is deleted either way.
inline constexpr std::string_view relay_refuses_device_text =
    " refuses this Device; sync is stopped and nothing was deleted";
Task<DoctorVerdict> check_relay_standing(app::App& app, DoctorVerdict answered);
DoctorVerdict check_providers(app::App& app);
DoctorVerdict check_mcp_json(const plugin_host::McpJsonState& state, const std::filesystem::path& path);
// Whether what local review passes can run confined here; when not, local
// review passes nothing.
Task<DoctorVerdict> check_confinement();

// "writes land", or why what arrives cannot be stored.
DoctorVerdict check_store(app::App& app);

// Prints each verdict as soon as its check is done; never fails.
Task<void> run_doctor_command(app::App& app, WriteText out);

}  // namespace zelto::commands
