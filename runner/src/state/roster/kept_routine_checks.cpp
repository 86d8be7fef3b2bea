/*
 * Fills in missing checks in the incoming routine list, in place, from the routines held now.
 */
#include "runner/src/state/roster/kept_routine_checks.hpp"

#include <algorithm>

namespace zelto::roster {

bool keep_local_routine_checks(std::span<const roster::Routine> current, std::vector<roster::Routine>& incoming,
                               std::span<const roster::Bot> incoming_bots, std::string_view runner_id) {
  if (incoming_bots.empty() || current.empty()) return false;
  bool kept = false;
  for (roster::Routine& routine : incoming) {
    if (routine.check) continue;
    // The Runner is looked up in the incoming bots, not the current ones: a bot the new roster
    // moves elsewhere gets no check restored here, nor does a routine whose bot is missing.
    const bool bot_runs_here = std::any_of(incoming_bots.begin(), incoming_bots.end(), [&](const roster::Bot& b) {
      return b.id == routine.bot_id && b.runner_id == runner_id;
    });
    if (!bot_runs_here) continue;
    const auto mine = std::find_if(current.begin(), current.end(),
                                   [&](const roster::Routine& r) { return r.id == routine.id; });
    if (mine == current.end() || !mine->check) continue;
    routine.check = mine->check;
    kept = true;
  }
  return kept;
}

}  // namespace zelto::roster
