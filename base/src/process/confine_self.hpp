// Confining the calling process, then everything it execs, without a helper
// program: new user, mount and IPC namespaces in which the whole
// file system is read-only and without devices or set-id programs, the
// hidden places covered by empty ones, the writable folder put back
// writable; a Landlock domain so that no process outside can be traced,
// read through /proc or signalled, and so that a hidden place missing now
// cannot be read should it appear while the command runs; no capabilities
// left; and a seccomp filter refusing the few calls that reach past all of
// that (io_uring, the kernel's key store, typing into the terminal, connect)
// and every socket but a local stream one, so there is no network and no
// program listening on a socket file can be reached. A command that only
// reads gets no socket at all but a connected pair.
//
// For a child between its fork and its exec: it allocates, and it changes
// the calling process for good.
#pragma once

#include <string>
#include <vector>

#include "base/src/process/confinement.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

// Read rules built ahead (see read_rules_cache.hpp) for the late places
// `late`; a ruleset of -1: none.
struct ReadRulesAhead {
  int ruleset = -1;
  const std::vector<std::string>* late = nullptr;
};

// 0 once the process is confined, else the errno of the step that failed
// (the process must then not run the command). `mounts` gets a descriptor
// of the new mount namespace: taking its teardown off the command's exit,
// which would otherwise wait out the kernel's unmounting of the whole tree,
// is its holder's choice.
int confine_self(const Confinement& confinement, UniqueFd& mounts, const ReadRulesAhead& ahead = {});

}  // namespace zelto::process
