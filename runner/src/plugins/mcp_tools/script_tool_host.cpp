/*
 * Answers a sandbox's questions about which tools and plugins its scripts can use. The two list
 * calls read only what the host already holds, while the three asynchronous ones hand their
 * arguments to free functions, of which the tool lookup and the search may first connect a plugin.
 * Those functions receive a shared pointer to the host, so a std::shared_ptr must already own it
 * when they run.
 */
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"

#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/plugin_namespaces.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_search.hpp"

namespace zelto::mcp_tools {

ScriptToolHost::ScriptToolHost(std::shared_ptr<app::App> app, std::vector<std::shared_ptr<const agent::Tool>> built_in,
                               std::vector<NamespaceEntry> namespaces)
    : app_(std::move(app)), built_in_(std::move(built_in)), namespaces_(std::move(namespaces)) {}

std::vector<codemode::ToolEntry> ScriptToolHost::tools() const {
  std::vector<codemode::ToolEntry> out;
  out.reserve(built_in_.size());
  for (const auto& tool : built_in_) out.push_back({std::nullopt, tool, codemode::ToolKind::own});
  // The conversion happens inside the lock because the loop walks the live map, to which a
  // connecting plugin may add entries. The built-in list needs no lock, as nothing changes it
  // after construction.
  catalogue_.with_lock([&](const ScriptCatalogue& catalogue) {
    // The number of entries can be read only under the lock, hence a second reserve: 5 built-in
    // tools and 40 entries make room for 45.
    out.reserve(out.size() + catalogue.entries.size());
    for (const auto& [name, entry] : catalogue.entries) out.push_back(to_script_tool(*entry));
  });
  return out;
}

std::vector<codemode::NamespaceInfo> ScriptToolHost::namespaces() const {
  std::vector<codemode::NamespaceInfo> out;
  out.reserve(namespaces_.size());
  for (const NamespaceEntry& entry : namespaces_) out.push_back({entry.name, entry.text});
  return out;
}

Task<std::optional<codemode::ToolEntry>> ScriptToolHost::find_tool(std::string name, CancellationToken cancel) const {
  // From here on this reference keeps the host alive while the lookup is suspended, even if the
  // caller drops its own. On a host that no shared_ptr owns, shared_from_this throws
  // std::bad_weak_ptr.
  std::shared_ptr<const ScriptToolHost> self = shared_from_this();
  co_return co_await describe_tool(std::move(self), std::move(name), std::move(cancel));
}

Task<Result<std::vector<codemode::ToolEntry>>> ScriptToolHost::search(std::string query,
                                                                      std::optional<std::string> namespace_name,
                                                                      std::uint64_t limit,
                                                                      CancellationToken cancel) const {
  std::shared_ptr<const ScriptToolHost> self = shared_from_this();
  co_return co_await search_tools(std::move(self), std::move(query), std::move(namespace_name), limit,
                                  std::move(cancel));
}

Task<std::optional<codemode::NamespaceDescription>> ScriptToolHost::describe_namespace(std::string name,
                                                                                       CancellationToken cancel) const {
  std::shared_ptr<const ScriptToolHost> self = shared_from_this();
  co_return co_await describe_plugin_namespace(std::move(self), std::move(name), std::move(cancel));
}

}  // namespace zelto::mcp_tools
