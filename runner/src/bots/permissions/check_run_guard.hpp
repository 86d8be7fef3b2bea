// The guard around the tool calls of a routine's check script: a check only
// looks, so the read-only file tools and read-only plugin tools run, and
// every tool that can change things is refused (its token fired) with a
// failure the script may catch.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/permissions/tool_call_check.hpp"

namespace zelto::app {
class App;
}

namespace zelto::permissions {

// "{tool} can change things, and a check only looks: leave it to the run
// the check starts."
std::string check_refused_text(std::string_view tool_name);

class CheckRunGuard final : public agent::ToolInvoker {
 public:
  // `find_mcp_tool` reads the script's catalogue of plugin tools; empty
  // when the script has none.
  CheckRunGuard(std::shared_ptr<app::App> app, agent::ToolInvoker& inner, McpToolLookup find_mcp_tool)
      : app_(std::move(app)), inner_(inner), find_mcp_tool_(std::move(find_mcp_tool)) {}

  Task<agent::ToolCallOutcome> invoke(std::shared_ptr<const agent::Tool> tool, std::string call_id,
                                      json::Value raw_arguments, CancellationToken cancel) override;

 private:
  Task<bool> may_run(std::string_view name, const CancellationToken& cancel);

  std::shared_ptr<app::App> app_;
  agent::ToolInvoker& inner_;
  McpToolLookup find_mcp_tool_;
};

}  // namespace zelto::permissions
