// The write tool: creates a file, or replaces its whole content, with a
// text the model supplies, creating the missing folders above it.
#pragma once

#include <string>
#include <string_view>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/folder_tool.hpp"

namespace zelto::tools {

inline constexpr std::string_view kWriteDescription =
    "Write content to a file. Creates the file if it doesn't exist, overwrites if it does. Automatically creates "
    "parent directories.";

class WriteTool final : public FolderTool {
 public:
  // `option` is the tool set's option flag, kept but not used by write.
  explicit WriteTool(std::filesystem::path working_dir, bool option = false, SharedRefusedPaths refused = nullptr)
      : FolderTool(std::move(working_dir), option, std::move(refused)) {}

  std::string_view name() const override { return "write"; }
  std::string_view description() const override { return kWriteDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;
};

}  // namespace zelto::tools
