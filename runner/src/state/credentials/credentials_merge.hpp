// Merging a credentials record that another Device published into this
// Device's own, provider by provider, the newer change time winning.
#pragma once

#include <string>
#include <vector>

#include "runner/src/state/credentials/credentials.hpp"

namespace zelto::credentials {

struct MergeOutcome {
  // Provider ids whose entry was taken from the remote record, in the order
  // visited.
  std::vector<std::string> adopted;
  // The local record holds a change the remote one lacks.
  bool local_newer = false;

  friend bool operator==(const MergeOutcome&, const MergeOutcome&) = default;
};

// Visits the six built-in ids in order, then every "custom:" id among the
// keys of both change-time maps in byte order. A remote time that is
// missing or older keeps the local entry (and sets local_newer when the
// local one has a time and it is newer or the only one); a newer remote
// time, or one with no local time, takes the remote entry (absent too, so a
// disconnect travels) and its time. Equal times change nothing. The remote
// record is only read.
MergeOutcome merge_credentials_by_changed_at(Credentials& local, const Credentials& remote);

}  // namespace zelto::credentials
