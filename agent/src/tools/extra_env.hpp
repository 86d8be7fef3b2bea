// Variables and PATH folders added to every command a bash tool runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/src/process/environment.hpp"

namespace zelto::tools {

struct ExtraEnv {
  process::EnvPairs vars;
  std::vector<std::string> path_prepend;
  // Removes from a command's environment the variables it must not get (a
  // secret the host holds), called at every start, since what the host
  // holds changes; none: all pass.
  std::function<void(process::Environment& environment)> withhold;
};

// Removes what `extra.withhold` removes, then sets every variable of
// `extra.vars`; then, when there are folders to prepend, sets PATH to them joined with ":" and followed by the base PATH
// (the last "PATH" pair of `login_env`, else this process's PATH). Empty
// folders are skipped; a folder holding ":" cannot be written into PATH, so
// PATH is then left unchanged.
void apply_extra_env(process::Environment& environment, const ExtraEnv& extra, const process::EnvPairs& login_env);

}  // namespace zelto::tools
