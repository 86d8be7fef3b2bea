// The mounts of a command that bubblewrap confines, arranged by the child
// before it execs bubblewrap, in user and mount namespaces of its own: the
// folders around late places shown as they are at the start, then the tree
// as a confined command has it. Bubblewrap then only binds the whole tree
// as it is (devices and all) and adds its own namespaces, the process
// folder and the call filter; it makes no mount per entry, each of which
// would read the whole mount table again, so the cost grows with the
// entries, not with their square. Where the child may make no namespaces
// (bubblewrap set-uid) bubblewrap must make the mounts itself.
//
// For a child between its fork and its exec: it allocates, and it changes
// the calling process for good.
#pragma once

#include "base/src/process/confinement.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

// 0 once the mounts are so, else the errno of the step that failed (the
// program must then not run). `mounts` gets a descriptor of the new mount
// namespace, as confine_self gives it.
int arrange_mounts_for_bubblewrap(const Confinement& confinement, UniqueFd& mounts);

}  // namespace zelto::process
