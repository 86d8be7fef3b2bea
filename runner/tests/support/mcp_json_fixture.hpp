// A temporary data folder with the plugin state, the runtime of the mcp.json
// operations and a host that records what they ask of the Runner.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"

namespace zelto::testing {

class RecordingMcpJsonHost final : public mcp_json::McpJsonHost {
 public:
  void invalidate_plugin_connections(std::string_view id) override;
  roster::AutoReview auto_review_settings() override;
  Status set_auto_review(roster::AutoReview settings) override;
  void announce_plugins_changed() override;

  std::vector<std::string> take_dropped();
  int take_announcements();
  int auto_review_stores();

 private:
  std::mutex mutex_;
  std::vector<std::string> dropped_;
  roster::AutoReview auto_review_;
  int announcements_ = 0;
  int auto_review_stores_ = 0;
};

struct McpJsonFixture {
  McpJsonFixture();

  const std::filesystem::path& home() const { return folder.path(); }
  std::filesystem::path mcp_json() const { return home() / "mcp.json"; }
  void write_mcp_json(std::string_view text) const;
  std::string read_mcp_json() const;
  // Loads the plugin state from the folder as the App's open does.
  void load_state();
  mcp_json::McpJsonPlace place() { return {home(), host, plugins, protector, runtime}; }
  std::vector<std::string> take_fetches();

  TempFolder folder;
  ManualClock clock;
  RecordingMcpJsonHost host;
  Guarded<installed::PluginState> plugins;
  secrets::DataProtector protector;
  mcp_json::McpJsonRuntime runtime;
  Runtime tasks;

 private:
  std::mutex fetch_mutex_;
  std::vector<std::string> fetches_;
};

}  // namespace zelto::testing
