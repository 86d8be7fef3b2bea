// The ls tool: the entries of one folder, folders marked with "/", sorted
// without regard to case, dotfiles included, cut to an entry limit and to
// 50 KB.
#pragma once

#include <filesystem>
#include <string_view>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/folder_tool.hpp"

namespace zelto::tools {

inline constexpr std::string_view kLsDescription =
    "List directory contents. Returns entries sorted alphabetically, with '/' suffix for directories. Includes "
    "dotfiles. Output is truncated to 500 entries or 50KB (whichever is hit first).";
inline constexpr std::uint64_t kLsDefaultLimit = 500;

class LsTool final : public FolderTool {
 public:
  // Relative paths are resolved against `working_dir`; `option` is the tool
  // set's option flag, kept but not used by ls.
  explicit LsTool(std::filesystem::path working_dir, bool option = false, SharedRefusedPaths refused = nullptr)
      : FolderTool(std::move(working_dir), option, std::move(refused)) {}

  std::string_view name() const override { return "ls"; }
  std::string_view description() const override { return kLsDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;


};

}  // namespace zelto::tools
