/*
 * Answers every query from two lists set at construction, which no method changes afterwards.
 * Nothing here waits on outside work, so the cancellation tokens go unused. Each entry must hold a
 * tool, since lookups read its name unchecked.
 */
#include "agent/src/codemode/host.hpp"
#include "agent/src/codemode/search.hpp"

namespace zelto::codemode {

FixedHost::FixedHost(const std::vector<std::shared_ptr<const agent::Tool>>& tools) {
  for (const auto& tool : tools) entries_.push_back({std::nullopt, tool, ToolKind::listed});
}

FixedHost::FixedHost(std::vector<ToolEntry> entries, std::vector<NamespaceInfo> namespaces)
    : entries_(std::move(entries)), namespaces_(std::move(namespaces)) {}

std::vector<ToolEntry> FixedHost::tools() const { return entries_; }

std::vector<NamespaceInfo> FixedHost::namespaces() const { return namespaces_; }

Task<std::optional<ToolEntry>> FixedHost::find_tool(std::string name, CancellationToken) const {
  for (const ToolEntry& entry : entries_) {
    // With duplicate names the first entry wins.
    if (entry.tool->name() == name) co_return entry;
  }
  co_return std::nullopt;
}

Task<Result<std::vector<ToolEntry>>> FixedHost::search(std::string query, std::optional<std::string> namespace_name,
                                                       std::uint64_t limit, CancellationToken) const {
  std::vector<ToolEntry> candidates;
  for (const ToolEntry& entry : entries_) {
    // An entry without a namespace matches only when none is asked for. Filtering comes before
    // ranking, so other namespaces' tools take up none of the limit.
    if (!namespace_name || entry.namespace_name == namespace_name) candidates.push_back(entry);
  }
  co_return rank_tools(query, std::move(candidates), namespaces_, limit);
}

Task<std::optional<NamespaceDescription>> FixedHost::describe_namespace(std::string name, CancellationToken) const {
  std::optional<NamespaceDescription> found;
  for (const NamespaceInfo& info : namespaces_) {
    // With duplicate names the last one wins.
    if (info.name == name) found = NamespaceDescription{info.name, {}, info.description, ""};
  }
  // A namespace that only entries mention, absent from the namespace list, counts as unknown.
  if (!found) co_return std::nullopt;
  for (const ToolEntry& entry : entries_) {
    if (entry.namespace_name == name) found->tools.emplace_back(entry.tool->name());
  }
  co_return found;
}

}  // namespace zelto::codemode
