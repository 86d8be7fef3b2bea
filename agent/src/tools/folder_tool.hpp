// The state the file and search tools share: the folder relative paths
// resolve against, and the tool set's option flag (kept, not used by them).
#pragma once

#include <filesystem>

#include "agent/src/tool/tool.hpp"

namespace zelto::tools {

class FolderTool : public agent::Tool {
 public:
  const std::filesystem::path& working_dir() const { return working_dir_; }
  bool option() const { return option_; }

 protected:
  FolderTool(std::filesystem::path working_dir, bool option)
      : working_dir_(std::move(working_dir)), option_(option) {}

  std::filesystem::path working_dir_;
  bool option_ = false;
};

}  // namespace zelto::tools
