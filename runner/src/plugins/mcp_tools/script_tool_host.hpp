// The tools one bot turn's scripts see: the bot's own tools, and a
// catalogue of the MCP tools that installed plugins bring, each under a
// unique script name. The catalogue starts from the plugins' saved tool
// catalogs and grows as scripts connect plugins, so scripts see a plugin's
// tools before any of its servers runs. One host serves every script of a
// turn, its permission hook and its tool cards.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/src/codemode/host.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/src/base/guarded.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_tools {

class McpTool;

// Limits of the texts an entry keeps for searching; the tool object keeps
// its whole description.
inline constexpr std::size_t script_name_chars = 64;
inline constexpr std::size_t entry_description_bytes = 2048;
inline constexpr std::size_t entry_schema_bytes = 4096;
inline constexpr std::size_t entry_instructions_bytes = 2048;

// One catalogued plugin tool; shared and never changed once made.
struct ScriptToolEntry {
  std::string script_name;  // its catalogue key
  std::string tool_name;    // as its server lists it
  std::string plugin_id;    // its namespace
  std::string plugin_name;
  std::string server_name;
  std::string description;   // at most entry_description_bytes
  std::string schema_text;   // compact input schema, at most entry_schema_bytes
  std::string instructions;  // the server's, untrimmed, at most entry_instructions_bytes
  std::shared_ptr<const McpTool> tool;
};

// One installed plugin as scripts are told of it, fixed when the host is
// made.
struct NamespaceEntry {
  std::string name;     // the plugin id
  std::string text;     // the summary and the server-instruction lines
  std::string summary;  // name, first description line, state note
};

// What the host's one lock guards.
struct ScriptCatalogue {
  // Plugins whose servers all connected for this turn.
  std::unordered_set<std::string> connected_plugins;
  // By script name, in byte order.
  std::map<std::string, std::shared_ptr<const ScriptToolEntry>> entries;
  // (plugin id, server name) → the server's trimmed, whole instructions.
  std::map<std::pair<std::string, std::string>, std::string> instructions;
  // (plugin id, server name, tool name) → its script name, which a server
  // registered again keeps.
  std::map<std::tuple<std::string, std::string, std::string>, std::string> names;
};

class ScriptToolHost final : public codemode::CodemodeHost, public std::enable_shared_from_this<ScriptToolHost> {
 public:
  ScriptToolHost(std::shared_ptr<app::App> app, std::vector<std::shared_ptr<const agent::Tool>> built_in,
                 std::vector<NamespaceEntry> namespaces);

  // The built-in tools (kind own, no namespace), then the catalogue in
  // script-name order (kind listed, namespace the plugin id).
  std::vector<codemode::ToolEntry> tools() const override;
  std::vector<codemode::NamespaceInfo> namespaces() const override;
  Task<std::optional<codemode::ToolEntry>> find_tool(std::string name, CancellationToken cancel) const override;
  Task<Result<std::vector<codemode::ToolEntry>>> search(std::string query, std::optional<std::string> namespace_name,
                                                        std::uint64_t limit, CancellationToken cancel) const override;
  Task<std::optional<codemode::NamespaceDescription>> describe_namespace(std::string name,
                                                                         CancellationToken cancel) const override;

  const std::shared_ptr<app::App>& app() const { return app_; }
  const std::vector<std::shared_ptr<const agent::Tool>>& built_in() const { return built_in_; }
  const std::vector<NamespaceEntry>& namespace_entries() const { return namespaces_; }
  // Held only to copy or look up, never across a wait, never with the
  // plugin lock.
  Guarded<ScriptCatalogue>& catalogue() const { return catalogue_; }

 private:
  std::shared_ptr<app::App> app_;
  std::vector<std::shared_ptr<const agent::Tool>> built_in_;
  std::vector<NamespaceEntry> namespaces_;
  mutable Guarded<ScriptCatalogue> catalogue_;
};

}  // namespace zelto::mcp_tools
