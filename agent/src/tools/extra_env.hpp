// Variables and PATH folders added to every command a bash tool runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/environment.hpp"

namespace zelto::tools {

struct ExtraEnv {
  process::EnvPairs vars;
  std::vector<std::string> path_prepend;
  // Which variables a command must not get (a secret the host holds), asked
  // of each at every start, since what the host holds changes; none: all
  // pass.
  std::function<bool(std::string_view name, std::string_view value)> withheld;
};

// Removes the variables `extra.withheld` names, then sets every variable of `extra.vars`; then, when there are folders to
// prepend, sets PATH to them joined with ":" and followed by the base PATH
// (the last "PATH" pair of `login_env`, else this process's PATH). Empty
// folders are skipped; a folder holding ":" cannot be written into PATH, so
// PATH is then left unchanged.
void apply_extra_env(process::Environment& environment, const ExtraEnv& extra, const process::EnvPairs& login_env);

}  // namespace zelto::tools
