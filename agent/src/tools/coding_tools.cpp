/*
 * Builds the seven tools as shared const objects, handing the same working folder to the six made
 * here and taking the bash tool ready-made.
 */
#include "agent/src/tools/coding_tools.hpp"

#include "agent/src/tools/edit_tool.hpp"
#include "agent/src/tools/find.hpp"
#include "agent/src/tools/grep.hpp"
#include "agent/src/tools/ls.hpp"
#include "agent/src/tools/read_tool.hpp"
#include "agent/src/tools/write_tool.hpp"

namespace zelto::tools {

std::vector<std::shared_ptr<const agent::Tool>> coding_tools(const std::string& working_dir, BashTool bash,
                                                             bool option, SharedRefusedPaths refused) {
  // The entries are built in order, and `refused` is copied into each that takes it: moving it
  // into an earlier one could leave later tools without it.
  return {
      std::make_shared<const ReadTool>(working_dir, option, refused),
      std::make_shared<const WriteTool>(working_dir, option, refused),
      std::make_shared<const EditTool>(working_dir, refused),
      std::make_shared<const BashTool>(std::move(bash)),
      std::make_shared<const GrepTool>(working_dir, option, refused),
      std::make_shared<const FindTool>(working_dir, option, refused),
      std::make_shared<const LsTool>(working_dir, option, refused),
  };
}

}  // namespace zelto::tools
