// This build's PluginsService: the App's plugin state as the Device record,
// the turns and start-up see it.
#pragma once

#include "runner/src/app/plugins_service.hpp"

namespace zelto::plugins {

class InstalledPlugins final : public app::PluginsService {
 public:
  void open(app::App& app) override { app_ = &app; }
  std::vector<roster::PluginStatus> plugin_statuses() const override;
  // mcp.json as the plugin state last read it.
  app::McpJsonState mcp_json_state() const override;
  std::vector<std::string> refresh_installed_manifests(std::span<const Manifest> index_plugins) override;
  void start_mcp_json_servers() override {}

 private:
  app::App* app_ = nullptr;
};

}  // namespace zelto::plugins
