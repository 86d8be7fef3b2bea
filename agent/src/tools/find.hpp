// The find tool: the files and folders under a search folder whose relative
// paths match a glob, found by the ignore-aware walk, folders marked with
// "/", sorted in byte order, cut to a result limit and to 50 KB.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/folder_tool.hpp"

namespace zelto::tools {

inline constexpr std::string_view kFindDescription =
    "Search for files by glob pattern. Returns matching file paths relative to the search directory. Respects "
    ".gitignore. Output is truncated to 1000 results or 50KB (whichever is hit first).";
inline constexpr std::uint64_t kFindDefaultLimit = 1000;

// The pattern as find matches it: one without "/" that does not begin with
// "**" (the empty one included) gains "**/" in front; any other loses every
// leading "./".
std::string normalize_find_pattern(std::string_view pattern);

class FindTool final : public FolderTool {
 public:
  // Relative paths are resolved against `working_dir`; `option` is the tool
  // set's option flag, kept but not used by find.
  explicit FindTool(std::filesystem::path working_dir, bool option = false, SharedRefusedPaths refused = nullptr)
      : FolderTool(std::move(working_dir), option, std::move(refused)) {}

  std::string_view name() const override { return "find"; }
  std::string_view description() const override { return kFindDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;


};

}  // namespace zelto::tools
