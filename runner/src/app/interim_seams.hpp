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
#include "runner/src/app/mcp_host.hpp"
#include "runner/src/app/plugins_service.hpp"
#include "runner/src/records/plugin_status.hpp"
#include "models/src/catalog.hpp"

namespace zelto::app {

// No installed plugins; mcp.json is not read.
class NoPlugins final : public PluginsService {
 public:
  std::vector<roster::PluginStatus> plugin_statuses() const override { return {}; }
  McpJsonState mcp_json_state() const override { return {}; }
  std::vector<std::string> refresh_installed_manifests(const json::Value&) override { return {}; }
  void start_mcp_json_servers() override {}
};

// The catalog in force of this process; nothing is fetched.
class BuiltinCatalogSource final : public CatalogSource {
 public:
  std::shared_ptr<const models::Catalog> current() const override;
  Task<Status> refresh() override;
  Task<Status> force_refresh() override;
  void set_updates_enabled(bool) override {}
  bool updates_enabled() const override { return false; }
};

// An index without plugins; nothing is fetched.
class BuiltinMarketplaceSource final : public MarketplaceSource {
 public:
  BuiltinMarketplaceSource();
  std::shared_ptr<const json::Value> current() const override { return index_; }
  Task<Status> refresh() override;
  Task<Status> force_refresh() override;
  void set_updates_enabled(bool) override {}
  bool updates_enabled() const override { return false; }

 private:
  std::shared_ptr<const json::Value> index_;
};

// No connections to drop.
class NoMcpHost final : public McpHost {
 public:
  void invalidate_plugin_connections(std::string_view) override {}
};

}  // namespace zelto::app
