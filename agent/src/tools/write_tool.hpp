// The write tool: creates a file, or replaces its whole content, with a
// text the model supplies, creating the missing folders above it.
#pragma once

#include <string>
#include <string_view>

#include "agent/src/tool.hpp"

namespace zelto::tools {

inline constexpr std::string_view kWriteDescription =
    "Write content to a file. Creates the file if it doesn't exist, overwrites if it does. Automatically creates "
    "parent directories.";

class WriteTool final : public agent::Tool {
 public:
  // `option` is the tool set's option flag, kept but not used by write.
  explicit WriteTool(std::string working_dir, bool option = false)
      : working_dir_(std::move(working_dir)), option_(option) {}

  std::string_view name() const override { return "write"; }
  std::string_view description() const override { return kWriteDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;

  const std::string& working_dir() const { return working_dir_; }
  bool option() const { return option_; }

 private:
  std::string working_dir_;
  bool option_ = false;
};

}  // namespace zelto::tools
