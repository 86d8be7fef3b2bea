// The App's binding of what the mcp.json operations need of the Runner.
#pragma once

#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_json {

class AppMcpJsonHost final : public McpJsonHost {
 public:
  explicit AppMcpJsonHost(app::App& app) : app_(app) {}
  void invalidate_plugin_connections(std::string_view plugin_id) override;
  roster::AutoReview auto_review_settings() override;
  Status set_auto_review(roster::AutoReview settings) override;
  void announce_plugins_changed() override;

 private:
  app::App& app_;
};

// The mcp.json operations' place in the App, with the host and the user's
// protector it lends them: keep it alive while an operation runs. The
// runtime is the plugin service's, kept for the App's life; with a plugin
// service that keeps none (a test's fake), the access has one of its own.
class AppMcpJson {
 public:
  explicit AppMcpJson(app::App& app);
  McpJsonRuntime& runtime();
  McpJsonPlace place();

 private:
  app::App& app_;
  AppMcpJsonHost host_;
  secrets::DataProtector protector_;
  McpJsonRuntime own_runtime_;
};

}  // namespace zelto::mcp_json
