// An App with the real plugin state behind its services, for the tests of the
// App-level plugin operations, requests, methods and tools: the
// PluginsService of this build, a recording MCP host, a user key of its
// own (HOME and XDG_CONFIG_HOME inside the temporary folder) and a machine
// record, so this Device has an id and publishes its record.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/support/app_fakes.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

class PluginAppFixture {
 public:
  PluginAppFixture();

  app::App& app() { return f.app(); }
  RecordingMcpHost& host() { return *host_; }
  // A copy of the plugin state.
  installed::PluginState state();
  std::filesystem::path plugins_folder() const { return f.home() / "plugins"; }
  // The file's bytes ("" when it cannot be read).
  static std::string read_file(const std::filesystem::path& path);
  // Drops the App and opens the data folder again.
  void reopen();

  AppFixture f{AppFixture::Unopened{}};

 private:
  void prepare();
  RecordingMcpHost* host_ = nullptr;
};

// A manifest of one http server "main" at https://{id}.example/mcp.
plugins::Manifest http_manifest(std::string id);

}  // namespace zelto::testing
