// What a codemode run reaches beyond its script: the tools it may call
// (through a `CodemodeHost`), how the tool description presents them, and
// the functions a host offers to scripts as globals.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::codemode {

// Only how the description presents a tool; a script may call every entry.
enum class ToolKind : std::uint8_t {
  own = 0,     // named in the sentence on the bot's own tools, never declared
  listed = 1,  // declared under its namespace while the budget lasts
  hidden = 2,  // counted under its namespace, never declared
};

struct ToolEntry {
  std::optional<std::string> namespace_name;
  std::shared_ptr<const agent::Tool> tool;
  ToolKind kind = ToolKind::listed;
};

struct NamespaceInfo {
  std::string name;
  std::string description;
};

struct NamespaceDescription {
  std::string name;
  std::vector<std::string> tools;  // tool names, in the host's order
  std::string description;
  std::string instructions;
};

class CodemodeHost {
 public:
  virtual ~CodemodeHost() = default;
  virtual std::vector<ToolEntry> tools() const = 0;
  virtual std::vector<NamespaceInfo> namespaces() const = 0;
  virtual Task<std::optional<ToolEntry>> find_tool(std::string name, CancellationToken cancel) const = 0;
  // Entries in rank order, or the host's error.
  virtual Task<Result<std::vector<ToolEntry>>> search(std::string query, std::optional<std::string> namespace_name,
                                                      std::uint64_t limit, CancellationToken cancel) const = 0;
  virtual Task<std::optional<NamespaceDescription>> describe_namespace(std::string name,
                                                                       CancellationToken cancel) const = 0;
};

// A host over fixed lists: `find_tool` matches the exact name, `search` is
// `rank_tools`, and a namespace is described from the entries that name it.
class FixedHost final : public CodemodeHost {
 public:
  // Every tool an entry without a namespace, of kind listed.
  explicit FixedHost(const std::vector<std::shared_ptr<const agent::Tool>>& tools);
  FixedHost(std::vector<ToolEntry> entries, std::vector<NamespaceInfo> namespaces);

  std::vector<ToolEntry> tools() const override;
  std::vector<NamespaceInfo> namespaces() const override;
  Task<std::optional<ToolEntry>> find_tool(std::string name, CancellationToken cancel) const override;
  Task<Result<std::vector<ToolEntry>>> search(std::string query, std::optional<std::string> namespace_name,
                                              std::uint64_t limit, CancellationToken cancel) const override;
  Task<std::optional<NamespaceDescription>> describe_namespace(std::string name,
                                                               CancellationToken cancel) const override;

 private:
  std::vector<ToolEntry> entries_;
  std::vector<NamespaceInfo> namespaces_;
};

// A function the host offers to scripts as a global, such as `models.ask`.
class HostFunction {
 public:
  virtual ~HostFunction() = default;
  // A dot separates a namespace object from the function's name in it.
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  // The TypeScript signature after the name, "(prompt: string): Promise<string>".
  virtual std::string_view signature() const = 0;
  // The script's arguments; a JSON value, or the error text the script's
  // promise rejects with.
  virtual Task<Result<json::Value>> call(json::Array arguments, CancellationToken cancel) const = 0;
};

}  // namespace zelto::codemode
