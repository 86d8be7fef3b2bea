// The App's binding of what the mcp.json operations need of the Runner.
#pragma once

#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::app {
class App;
}

namespace zelto::plugin_host {


class AppMcpJsonHost final : public mcp_json::McpJsonHost {
 public:
  explicit AppMcpJsonHost(app::App& app) : app_(app) {}
  void invalidate_plugin_connections(std::string_view plugin_id) override;
  roster::AutoReview auto_review_settings() override;
  Status set_auto_review(roster::AutoReview settings) override;
  void announce_plugins_changed() override;

 private:
  app::App& app_;
};

// The plugin service that keeps, for its App's life, what the mcp.json
// edits and reloads of the process share (this build's InstalledPlugins).
class McpJsonRuntimeHolder {
 public:
  virtual ~McpJsonRuntimeHolder() = default;
  virtual mcp_json::McpJsonRuntime& mcp_json_runtime() = 0;
};

// The mcp.json operations' place in the App, with the host and the user's
// protector it lends them: keep it alive while an operation runs. With a
// plugin service that keeps no runtime (a test's fake), the access has one
// of its own.
class AppMcpJson {
 public:
  explicit AppMcpJson(app::App& app);
  mcp_json::McpJsonRuntime& runtime();
  mcp_json::McpJsonPlace place();

 private:
  app::App& app_;
  AppMcpJsonHost host_;
  secrets::DataProtector protector_;
  mcp_json::McpJsonRuntime own_runtime_;
};

}  // namespace zelto::plugin_host
