/*
 * Sets up an App with real plugin services and drives it through files in its home folder. Servers
 * are described as mcp.json entries that start the scripted Python server, which is told through
 * environment variables where to note its start and which FIFO to wait on. Plugin state is read
 * under the plugin lock, while `eventually` polls for work going on in other threads.
 */
#include "runner/tests/support/live_mcp_app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/src/json/write.hpp"
#include "runner/src/plugins/installed/installed_plugins.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp/mcp_registry.hpp"
#include "runner/src/plugins/mcp_json/change_application.hpp"
#include "runner/src/plugins/mcp_json/app_mcp_json.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::testing {

// Variables and services have to be in place before `open`, which builds the App from them. HOME
// and XDG_CONFIG_HOME point below the fixture's folder, away from the user's real configuration.
LiveMcpApp::LiveMcpApp(std::uint16_t port) {
  f.set_port(port);
  f.set_variable("HOME", (f.home() / "user").string());
  f.set_variable("XDG_CONFIG_HOME", (f.home() / "user" / ".config").string());
  f.customize_services([this](app::AppServices& services) {
    services.plugins = std::make_unique<installed::InstalledPlugins>();
    services.mcp_host = mcp::new_mcp_host(f.clock(), f.home());
  });
  f.open();
  f.give_machine_record();
  ::mkfifo(gate().c_str(), 0600);
}

void LiveMcpApp::write_mcp_json(const std::string& text) {
  std::ofstream(f.home() / "mcp.json", std::ios::binary | std::ios::trunc) << text;
  // Blocks until the reload is done, so the caller sees its effects on return. The outcome is
  // dropped, so a test of bad text has to look at the state instead.
  mcp_json::AppMcpJson access(app());
  (void)runtime_.block_on(mcp_json::reload_mcp_json(access.place()));
}

std::string LiveMcpApp::scripted_entry(const std::string& modes,
                                       const std::vector<std::pair<std::string, std::string>>& env) {
  json::Object variables{{"MCP_STARTS", json::Value(starts_file().string())}};
  for (const auto& [name, value] : env) variables.set(name, json::Value(value));
  json::Object entry{{"command", json::Value(python3_program())},
                     {"args", json::Value(json::Array{json::Value(scripted_mcp_server_script()), json::Value(modes)})},
                     {"env", json::Value(std::move(variables))}};
  return json::write_compact(json::Value(std::move(entry)));
}

// Differs from a plain entry only by MCP_HOLD, the path of the FIFO that the constructor made.
std::string LiveMcpApp::held_entry(const std::string& modes) {
  return scripted_entry(modes, {{"MCP_HOLD", gate().string()}});
}

void LiveMcpApp::release_gate() {
  // Opening a FIFO for writing blocks until some process has it open for reading. No byte is
  // written: the close alone gives the reader end of file.
  const int fd = ::open(gate().c_str(), O_WRONLY);
  if (fd >= 0) ::close(fd);
}

// Before any server has started there is no file, and the result is empty.
std::vector<std::string> LiveMcpApp::starts() const {
  std::ifstream in(starts_file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns a copy, so nothing points into the plugin state once the lock is released.
std::optional<installed::StatusOverride> LiveMcpApp::status_override(const std::string& plugin_id) {
  return installed::with_plugin_lock(app(), [&](const installed::PluginState& state) -> std::optional<installed::StatusOverride> {
    const auto found = state.status_overrides.find(plugin_id);
    if (found == state.status_overrides.end()) return std::nullopt;
    return found->second;
  });
}

// An unknown name gives an empty string.
std::string LiveMcpApp::server_id(const std::string& name) {
  return installed::with_plugin_lock(app(), [&](const installed::PluginState& state) {
    const auto* entry = mcp_json::find_mcp_server_entry(state.mcp_json, name);
    return entry != nullptr ? entry->id : std::string();
  });
}

// `done` is tested before the deadline, so it runs at least once and again after each 10 ms sleep.
// The steady clock keeps the limit independent of the fixture's own clock.
bool LiveMcpApp::eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zelto::testing
