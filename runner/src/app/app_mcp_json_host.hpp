// The App's binding of what the mcp.json operations need of the Runner.
#pragma once

#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"

namespace zelto::app {

class App;

class AppMcpJsonHost final : public plugins::mcp_json::McpJsonHost {
 public:
  explicit AppMcpJsonHost(App& app) : app_(app) {}
  void invalidate_plugin_connections(std::string_view plugin_id) override;
  roster::AutoReview auto_review_settings() override;
  Status set_auto_review(roster::AutoReview settings) override;
  void announce_plugins_changed() override;

 private:
  App& app_;
};

}  // namespace zelto::app
