// An App with the real plugin state behind its seams, for the tests of the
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

#include "runner/src/app/mcp_host.hpp"
#include "runner/src/plugins/plugin_store.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

// Records every call as "invalidate {id}", "catalog {id}" or
// "cards {id} {name}".
class RecordingMcpHost final : public app::McpHost {
 public:
  void invalidate_plugin_connections(std::string_view id) override { record("invalidate " + std::string(id)); }
  void ensure_plugin_catalog(std::string_view id) override { record("catalog " + std::string(id)); }
  void mark_sign_in_cards_connected(std::string_view id, std::string_view name) override {
    record("cards " + std::string(id) + " " + std::string(name));
  }
  // The calls since the last take.
  std::vector<std::string> take_calls();

 private:
  void record(std::string call);
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class PluginAppFixture {
 public:
  PluginAppFixture();

  app::App& app() { return f.app(); }
  RecordingMcpHost& host() { return *host_; }
  // A copy of the plugin state.
  plugins::PluginState state();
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
