// Small projects as a bot builds and tests them in its workspace: C with a
// Makefile (built with a job server), C with CMake and CTest, Python tested
// by pytest (or unittest where pytest is not installed) and, where npm is
// installed, a package without dependencies tested by `npm test`. Each
// command prints its marker only when its build and tests passed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelto::testing {

struct WorkspaceProject {
  std::string name;
  std::string command;  // run in the workspace
  std::string passed;   // printed once it passed
};

// Writes the projects into `workspace`.
std::vector<WorkspaceProject> write_workspace_projects(const std::filesystem::path& workspace);

}  // namespace zelto::testing
