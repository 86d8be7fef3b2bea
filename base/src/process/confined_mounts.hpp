// The mount tree of a confined command, arranged in mount namespaces of the
// calling process's own: the whole tree read-only, without devices or
// set-id programs, but the few devices a command may open; the hidden
// folders covered by empty ones, the shown folders inside them put back;
// the hidden files emptied; the writable folder put back writable.
//
// For a child between its fork and its exec.
#pragma once

#include <string>
#include <vector>

#include "base/src/process/confinement.hpp"

namespace zelto::process {

// 0 once the mounts are so, else the errno of the step that failed.
// `hidden` gets the hidden folders covered.
int arrange_confined_mounts(const Confinement& confinement, std::vector<std::string>& hidden);

// The shown folders those mounts put back into the covers, as seen before
// they are made. A Landlock rule on a folder does not reach through a mount
// made over it, so read rules made outside these mounts must allow these
// by themselves. `covered` as covered_folders() gives it.
std::vector<std::string> shown_folders_put_back(const Confinement& confinement,
                                                const std::vector<std::string>& covered);

}  // namespace zelto::process
