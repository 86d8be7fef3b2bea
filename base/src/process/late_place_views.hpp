// The folders a missing hidden place would appear in, shown as they are
// now: each is covered by an empty one holding a copy of each mount of what
// it held, entry by entry (links made again), but the missing places; a
// folder on the way to another missing place is made so within the cover.
// Whatever appears there later does not show. In namespaces below these,
// less privileged, the covers are locked to what they cover, so a command
// there cannot take one away. Each entry is one mount made directly.
//
// For a child between its fork and its exec, in mount namespaces of its own.
#pragma once

#include "base/src/process/confinement.hpp"

namespace zelto::process {

// 0 once the folders around the late places of `confinement` show only
// what they hold now, else the errno of the step that failed. Late places
// at or below the writable folder are left as they are: that folder is
// shown whole, as the command may write it.
int show_late_folders_as_at_start(const Confinement& confinement);

}  // namespace zelto::process
