// The built-in coding tools of one working folder, in the order the model is
// offered them: read, write, edit, bash, grep, find, ls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/bash_tool.hpp"
#include "agent/src/tools/refused_paths.hpp"

namespace zelto::tools {

// Every tool but bash is built here from `working_dir` (each keeps its own
// copy) and, where it takes one, the set's `option` flag; `bash` is built by
// the caller (with or without a command-run host) and moved in whole. The
// file and search tools refuse, and their walks skip, the `refused` files;
// bash is not confined by it.
std::vector<std::shared_ptr<const agent::Tool>> coding_tools(const std::string& working_dir, BashTool bash,
                                                             bool option = false, SharedRefusedPaths refused = nullptr);

}  // namespace zelto::tools
