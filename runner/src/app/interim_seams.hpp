// The bindings of the seams whose subsystems this build does not hold yet:
// each does only what a build without it can.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/app/catalog_source.hpp"
#include "runner/src/app/mcp_host.hpp"
#include "runner/src/app/plugins_service.hpp"
#include "runner/src/records/plugin_status.hpp"

namespace zelto::app {

// No installed plugins; mcp.json as read when the App opened.
class NoPlugins final : public PluginsService {
 public:
  NoPlugins() = default;
  explicit NoPlugins(McpJsonState mcp_json) : mcp_json_(std::move(mcp_json)) {}
  std::vector<roster::PluginStatus> plugin_statuses() const override { return {}; }
  McpJsonState mcp_json_state() const override { return mcp_json_; }
  std::vector<std::string> refresh_installed_manifests(std::span<const plugins::Manifest>) override { return {}; }
  void start_mcp_json_servers() override {}

 private:
  McpJsonState mcp_json_;
};

// No connections to drop.
class NoMcpHost final : public McpHost {
 public:
  void invalidate_plugin_connections(std::string_view) override {}
};

}  // namespace zelto::app
