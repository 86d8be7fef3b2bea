// This build's PluginsService: the App's plugin state as the Device record,
// the turns and start-up see it.
#pragma once

#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"

namespace zelto::installed {

class InstalledPlugins final : public plugin_host::PluginsService {
 public:
  void open(app::App& app) override { app_ = &app; }
  std::vector<roster::PluginStatus> plugin_statuses() const override;
  // mcp.json as the plugin state last read it.
  plugin_host::McpJsonState mcp_json_state() const override;
  std::vector<std::string> refresh_installed_manifests(std::span<const plugins::Manifest> index_plugins) override;
  void start_mcp_json_servers() override {}
  mcp_json::McpJsonRuntime* mcp_json_runtime() override { return &mcp_json_runtime_; }

 private:
  app::App* app_ = nullptr;
  mcp_json::McpJsonRuntime mcp_json_runtime_;
};

}  // namespace zelto::installed
