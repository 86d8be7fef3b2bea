// The bindings of the seams whose subsystems this build does not hold yet:
// each does only what a build without it can.
#pragma once

#include <memory>
#include <string_view>

#include "runner/src/app/app_seams.hpp"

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

// Chats with their newest messages (chat_view), routines with their
// schedule text and next run (routine_view), and the running turns of this
// Runner and of the online Devices, announced by what changed.
class PlainRunnerViews final : public RunnerViews {
 public:
  json::Value chat_view(App& app, const chat::Chat& chat) override;
  json::Value routine_view(App& app, const roster::Routine& routine) override;
  std::vector<std::string> running_chat_ids(App& app) override;
  std::vector<roster::LiveTurn> running_turn_list(App& app) override;
  void broadcast_running_turns(App& app) override;
};

}  // namespace zelto::app
