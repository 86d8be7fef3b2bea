// A plugin "acme" (display name "Acme") whose one server "main" is a real
// server on this computer, and calls of its tools through call_mcp_tool:
// the SDK tool fixture or the reference "everything" server, run by node
// over stdio, or any server given as a spec.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp_tools/call_mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/tests/support/live_mcp_app.hpp"
#include "runner/tests/support/mcp_node_servers.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::testing {

inline json::Value parse_json(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

// The call's error text, or "(no error)".
inline std::string error_text(const agent::ToolOutput& output) {
  return output.ok() ? std::string("(no error)") : output.error().full_text();
}

class ToolCalls {
 public:
  // `make_server` gives the ServerSpec of "main"; it may use the files below.
  explicit ToolCalls(const std::function<plugins::ServerSpec(const ToolCalls&)>& make_server) {
    plugin = installed_plugin("acme", {{"main", make_server(*this)}});
    plugin.manifest.name = "Acme";
    installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) { state.installed.push_back(plugin); });
  }

  // The SDK tool fixture, with the manifest's `timeout`.
  static ToolCalls fixture(std::optional<std::uint64_t> timeout = std::nullopt) {
    return ToolCalls([&](const ToolCalls& calls) {
      return calls.node_server({source_path("runner/tests/plugins/mcp_tools/outside/tools_fixture_server.cjs").string()},
                               timeout);
    });
  }
  // The reference "everything" server over stdio.
  static ToolCalls everything() {
    return ToolCalls([](const ToolCalls& calls) { return calls.node_server(everything_stdio_args()); });
  }
  static std::vector<std::string> everything_stdio_args() {
    return {(mcp_node_modules() / "@modelcontextprotocol/server-everything/dist/index.js").string(), "stdio"};
  }

  // A node script over stdio; the SDK fixture notes its requests in
  // record_file() and the client's bytes in wire_file().
  plugins::StdioServer node_server(std::vector<std::string> args, std::optional<std::uint64_t> timeout = std::nullopt) const {
    plugins::StdioServer server;
    server.command = "node";
    server.args = std::move(args);
    server.env = {{"NODE_PATH", mcp_node_modules().string()},
                  {"MCP_RECORD", record_file().string()},
                  {"MCP_WIRE", wire_file().string()}};
    server.timeout = timeout;
    return server;
  }

  std::shared_ptr<const mcp_tools::McpTool> tool(std::string_view name) {
    return mcp_tools::make_server_tool(live.shared_app(), plugin, "main", json::Value(json::Object{{"name", json::Value(name)}}),
                            "acme__" + std::string(name));
  }
  std::shared_ptr<const mcp_tools::McpTool> resource_tool(mcp_tools::McpToolKind kind) {
    for (mcp_tools::ResourceToolDefinition definition : mcp_tools::define_resource_tools(plugin.manifest.name)) {
      if (definition.kind == kind) return mcp_tools::make_resource_tool(live.shared_app(), plugin, "main", std::move(definition), "r");
    }
    return nullptr;
  }

  agent::ToolOutput call(const mcp_tools::McpTool& tool, json::Value arguments, CancellationToken stop = {}) {
    return live.runtime().block_on(mcp_tools::call_mcp_tool(tool, std::move(arguments), std::move(stop)));
  }

  std::shared_ptr<mcp::ServerConnection> connect() {
    auto connected = live.runtime().block_on(as_task(mcp::connect_plugin_server(live.shared_app(), "acme", "main")));
    EXPECT_TRUE(connected.ok()) << connected.error().message();
    return connected.ok() ? *connected : nullptr;
  }

  // The fixture's notes of the requests and cancellations it saw.
  std::vector<json::Value> records() const {
    std::vector<json::Value> lines;
    std::ifstream in(record_file());
    for (std::string line; std::getline(in, line);) lines.push_back(parse_json(line));
    return lines;
  }
  std::vector<json::Value> records_of(std::string_view method) const {
    std::vector<json::Value> found;
    for (json::Value& line : records()) {
      if (line.find("method")->as_string() == method) found.push_back(std::move(line));
    }
    return found;
  }

  std::filesystem::path record_file() const { return live.f.home() / "record.jsonl"; }
  std::filesystem::path wire_file() const { return live.f.home() / "wire.jsonl"; }

  LiveMcpApp live;
  plugins::Installed plugin;
};

}  // namespace zelto::testing
