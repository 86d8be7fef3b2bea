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
#include "runner/src/records/plugin_status.hpp"

namespace zelto::app {

// No connections to drop, no catalog to fetch, no sign-in card to mark.
class NoMcpHost final : public McpHost {
 public:
  void invalidate_plugin_connections(std::string_view) override {}
  void ensure_plugin_catalog(std::string_view) override {}
  void mark_sign_in_cards_connected(std::string_view, std::string_view) override {}
};

}  // namespace zelto::app
