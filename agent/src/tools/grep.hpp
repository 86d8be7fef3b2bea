// The grep tool: the lines that match a regular expression (or a literal
// text), in one file or in every file the ignore-aware walk finds under a
// folder, with context lines, long lines cut, cut to a match limit and to
// 50 KB.
#pragma once

#include <filesystem>
#include <string_view>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/folder_tool.hpp"
#include "agent/src/tools/grep_listing.hpp"

namespace zelto::tools {

inline constexpr std::string_view kGrepDescription =
    "Search file contents for a pattern. Returns matching lines with file paths and line numbers. Respects "
    ".gitignore. Output is truncated to 100 matches or 50KB (whichever is hit first). Long lines are truncated to "
    "500 chars.";
inline constexpr std::uint64_t kGrepDefaultLimit = 100;

class GrepTool final : public FolderTool {
 public:
  // Relative paths are resolved against `working_dir`; `option` is the tool
  // set's option flag, kept but not used by grep.
  explicit GrepTool(std::filesystem::path working_dir, bool option = false, SharedRefusedPaths refused = nullptr)
      : FolderTool(std::move(working_dir), option, std::move(refused)) {}

  std::string_view name() const override { return "grep"; }
  std::string_view description() const override { return kGrepDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;


};

}  // namespace zelto::tools
