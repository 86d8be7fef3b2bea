// The folders a missing hidden place would appear in, shown to a program as
// they are at its start, for bubblewrap to confine the rest: in user and
// mount namespaces of the calling process's own, each such folder is covered
// by an empty one holding a copy of each mount of what it held, entry by
// entry (links made again), but the missing places; a folder on the way to
// another missing place is made so within the cover. Whatever appears there
// later does not show. Bubblewrap then starts the command in namespaces of
// its own below these, where the covers are locked to what they cover, so
// the command cannot take one away. Each entry is one mount made directly,
// so the cost grows with the entries, not with their square as when
// bubblewrap makes them (it reads the whole mount table again per mount).
//
// For a child between its fork and its exec: it allocates, and it changes
// the calling process for good.
#pragma once

#include "base/src/process/confinement.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

// 0 once the folders around the late places of `confinement` show only
// what they held (nothing to do: nothing changed), else the errno of the
// step that failed (the program must then not run). Late places at or
// below the writable folder are left as they are: that folder is bound
// whole, as it is. `mounts` gets a descriptor of the new mount namespace,
// as confine_self gives it.
int show_late_folders_as_at_start(const Confinement& confinement, UniqueFd& mounts);

}  // namespace zelto::process
