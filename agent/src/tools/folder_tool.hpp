// The state the file and search tools share: the folder relative paths
// resolve against, the files they never open (the host's secrets), and the
// tool set's option flag (kept, not used by them).
#pragma once

#include <filesystem>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/refused_paths.hpp"

namespace zelto::tools {

class FolderTool : public agent::Tool {
 public:
  const std::filesystem::path& working_dir() const { return working_dir_; }
  bool option() const { return option_; }
  const SharedRefusedPaths& refused() const { return refused_; }

 protected:
  FolderTool(std::filesystem::path working_dir, bool option, SharedRefusedPaths refused = nullptr)
      : working_dir_(std::move(working_dir)), option_(option), refused_(std::move(refused)) {}

  std::filesystem::path working_dir_;
  bool option_ = false;
  SharedRefusedPaths refused_;
};

}  // namespace zelto::tools
