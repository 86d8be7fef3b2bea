// One tool of a connected MCP server as bots meet it: an agent Tool whose
// name is the script name it is offered under, described and shaped from
// the server's listing, and whose call goes to the server (call_mcp_tool).
// The three resource tools of a server that offers resources are McpTools
// too; their kind alone says what a call sends.
//
// An McpTool is immutable once built and may serve any number of calls at
// once, from any task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/tool/tool.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/plugins/installed_plugin.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_tools {

// What a call of the tool sends: a server tool goes out as `tools/call`,
// the resource tools as their listing or reading requests.
enum class McpToolKind : std::uint8_t {
  server_tool = 0,
  list_resources = 1,
  list_resource_templates = 2,
  read_resource = 3,
};

// Everything an McpTool holds.
struct McpToolFields {
  // The tool exactly as the server listed it (for a resource tool, its
  // definition from define_resource_tools).
  json::Value listed_tool;
  std::string plugin_id;
  std::string plugin_name;  // the plugin's display name
  std::string server_name;
  std::string script_name;  // unique within the run's host
  std::string description;
  Clock::Duration time_limit = std::chrono::seconds(600);  // one call's limit
  std::shared_ptr<app::App> app;
  bool read_only = false;
  McpToolKind kind = McpToolKind::server_tool;
  // Where the server's list held the tool when it was made: the permission
  // hook looks there first in the live list, which may hold hundreds.
  std::size_t listed_position = 0;
  // Runs just before an answer is rendered, where it is rendered (in place,
  // or on the blocking pool for a large one): empty in the program; a test
  // throws from it to see how a failed rendering reads.
  std::function<void()> before_rendering;
};

class McpTool final : public agent::Tool {
 public:
  explicit McpTool(McpToolFields fields);

  const McpToolFields& fields() const { return fields_; }
  const json::Value& listed_tool() const { return fields_.listed_tool; }
  // The listed `name` ("" when it has none): the name the server knows the
  // tool by, and the one failure texts use.
  const std::string& listed_name() const { return listed_name_; }
  const std::string& plugin_id() const { return fields_.plugin_id; }
  const std::string& plugin_name() const { return fields_.plugin_name; }
  const std::string& server_name() const { return fields_.server_name; }
  const std::string& script_name() const { return fields_.script_name; }
  Clock::Duration time_limit() const { return fields_.time_limit; }
  const std::shared_ptr<app::App>& app() const { return fields_.app; }
  bool read_only() const { return fields_.read_only; }
  McpToolKind kind() const { return fields_.kind; }
  std::size_t listed_position() const { return fields_.listed_position; }

  std::string_view name() const override { return fields_.script_name; }
  std::string_view label() const override { return fields_.plugin_name; }
  std::string_view description() const override { return fields_.description; }
  // The listed input schema with "type": "object" and "properties": {}
  // added where missing; a missing or non-object schema counts as {}.
  json::Value parameters() const override;
  // The wrapper of the result's `details`: content, isError and, when the
  // tool lists an output schema, structuredContent.
  std::optional<json::Value> output_schema() const override;
  // None (calls may run side by side) when read-only, else Sequential.
  std::optional<agent::ToolExecutionMode> execution_mode() const override;
  // Runs call_mcp_tool; the caller keeps the tool alive until it ends.
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;

 private:
  McpToolFields fields_;
  std::string listed_name_;
};

// The listed `name` of a tool record, "" when it has none.
std::string listed_tool_name(const json::Value& listed_tool);

// The listed description trimmed when it holds more than white space, else
// the listed title as it is, else "{plugin name} tool {tool name}". A
// description or title that is not text counts as absent.
std::string mcp_tool_description(const json::Value& listed_tool, std::string_view plugin_name);

// A server tool only reads when its annotations' `readOnlyHint` is JSON
// true or a `readonly` pattern of the plugin's tool hints matches its name.
bool listed_tool_is_read_only(const json::Value& listed_tool, const plugins::ToolHints& hints);

// The server's `timeout` in the plugin's manifest, or 600 seconds when it is
// absent or 0; 600 seconds for a server the manifest does not name.
Clock::Duration mcp_tool_time_limit(const plugins::Installed& plugin, std::string_view server_name);

// An McpTool of the plugin's server, described and timed from the plugin
// record and the listing.
std::shared_ptr<const McpTool> make_tool(std::shared_ptr<app::App> app, const plugins::Installed& plugin,
                                         std::string server_name, json::Value listed_tool, std::string script_name,
                                         bool read_only, McpToolKind kind);

// A tool of the server (kind server_tool): description, time limit and
// read-only flag worked out from the plugin record and the listing;
// `listed_position` is where the listing held it.
std::shared_ptr<const McpTool> make_server_tool(std::shared_ptr<app::App> app, const plugins::Installed& plugin,
                                                std::string server_name, json::Value listed_tool,
                                                std::string script_name, std::size_t listed_position = 0);

// One of the three resource tools.
struct ResourceToolDefinition {
  McpToolKind kind;
  json::Value tool;  // the MCP Tool record
};

// list_mcp_resources, list_mcp_resource_templates and read_mcp_resource, in
// that order, their descriptions naming the plugin.
std::vector<ResourceToolDefinition> define_resource_tools(std::string_view plugin_name);

// A resource tool of the server, always read-only.
std::shared_ptr<const McpTool> make_resource_tool(std::shared_ptr<app::App> app, const plugins::Installed& plugin,
                                                  std::string server_name, ResourceToolDefinition definition,
                                                  std::string script_name);

}  // namespace zelto::mcp_tools
