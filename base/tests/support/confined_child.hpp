// Children of tests that confine themselves before their exec.
#pragma once

#include <string>

#include "base/src/process/confinement.hpp"

namespace zelto::testing {

// Whether a child may confine itself on this kernel (user namespaces and
// Landlock with scopes).
bool children_confine_themselves();

// stdout of bash -c `command` started in `working_dir` with `confinement`;
// an error's text when it did not start.
std::string run_confined(const std::string& command, const process::Confinement& confinement,
                         const std::string& working_dir);

}  // namespace zelto::testing
