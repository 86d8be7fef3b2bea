/*
 * Sets up an App for plugin tests. The constructor sets the variables and the service callback
 * before it opens the fixture, so the App starts with them, and gives the machine record
 * afterwards, once there is an App.
 */
#include "runner/tests/support/plugin_app_fixture.hpp"

#include <fstream>
#include <sstream>

#include "runner/src/plugins/installed/installed_plugins.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::testing {

PluginAppFixture::PluginAppFixture() {
  f.set_variable("HOME", (f.home() / "user").string());
  f.set_variable("XDG_CONFIG_HOME", (f.home() / "user" / ".config").string());
  prepare();
  f.open();
  f.give_machine_record();
}

void PluginAppFixture::prepare() {
  f.customize_services([this](app::AppServices& services) {
    services.plugins = std::make_unique<installed::InstalledPlugins>();
    // Ownership goes to the services and host_ stays a plain observer. Each run of the callback
    // makes a new host and repoints host_, so take host() afresh after a reopen.
    auto host = std::make_unique<RecordingMcpHost>();
    host_ = host.get();
    services.mcp_host = std::move(host);
  });
}

void PluginAppFixture::reopen() {
  f.close();
  f.open();
}

installed::PluginState PluginAppFixture::state() {
  // The lambda returns by value, so the copy is made under the lock.
  return installed::with_plugin_lock(app(), [](const installed::PluginState& state) { return state; });
}

std::string PluginAppFixture::read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

plugins::Manifest http_manifest(std::string id) {
  // Built first, because `id` is moved from on the next line.
  const std::string url = "https://" + id + ".example/mcp";
  return installed_plugin(std::move(id), {{"main", http_server(url)}}).manifest;
}

}  // namespace zelto::testing
