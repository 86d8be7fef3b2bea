// The bindings of the seams whose subsystems this build does not hold yet:
// each does only what a build without it can.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/app/catalog_source.hpp"
#include "runner/src/app/plugins_service.hpp"
#include "runner/src/records/plugin_status.hpp"

namespace zelto::app {

// No installed plugins; mcp.json is not read.
class NoPlugins final : public PluginsService {
 public:
  std::vector<roster::PluginStatus> plugin_statuses() const override { return {}; }
  McpJsonState mcp_json_state() const override { return {}; }
  std::vector<std::string> refresh_installed_manifests(std::span<const plugins::Manifest>) override { return {}; }
  void start_mcp_json_servers() override {}
};

}  // namespace zelto::app
