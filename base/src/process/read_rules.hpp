// The Landlock ruleset of a confined command's own domain: no process
// outside it can be traced (nor its /proc entries read), signalled or
// reached through an abstract socket; and with late places (hidden places
// missing at the start), files may be read everywhere but there, should
// they appear. Landlock allows by what exists, never denies, so every
// entry beside the way from / to a late place is allowed one by one.
//
// A ruleset is kept by inode: whatever appears later is not in it, so one
// built ahead serves any later start for the same late places as long as
// none of the folders it listed has changed (see read_rules_cache.hpp).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

// A folder listed entry by entry, as it was before it was listed.
struct ListedFolder {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
};

struct ReadRules {
  UniqueFd ruleset;
  // The late places the ruleset keeps out, as late_places() gives them.
  std::vector<std::string> late;
  // Allowed beside them (links followed), as shown_folders_put_back() gives
  // them where the rules are made outside the command's mounts.
  std::vector<std::string> shown_folders;
  std::vector<ListedFolder> listed;
};

// Why this kernel's Landlock cannot scope a domain, 0 when it can.
int landlock_scopes_missing();

// 0 once `rules.ruleset` keeps `rules.late` out, `rules.listed` naming the
// folders listed for it; else the errno of the step that failed. Beyond
// max_entries_around_late_places entries the rest stays unreadable.
int build_read_rules(ReadRules& rules);

// Whether each folder `rules` listed is still the one it listed, unchanged.
bool still_as_listed(const ReadRules& rules);

}  // namespace zelto::process
