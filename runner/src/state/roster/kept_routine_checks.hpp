// A synced roster never carries another Runner's routine checks back as
// lost: the check script of a routine lives with the Runner of its bot, and
// a roster from a Device that did not have it must not erase it here.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::roster {

// For each incoming routine without a check whose bot (in the incoming
// bots) runs on `runner_id`: the check of the current routine with the same
// id, when it has one. Routines of other Runners, routines that bring a
// check of their own and routines new here stay as they came. True when a
// check was kept (the caller then publishes the roster again).
bool keep_local_routine_checks(std::span<const roster::Routine> current, std::vector<roster::Routine>& incoming,
                               std::span<const roster::Bot> incoming_bots, std::string_view runner_id);

}  // namespace zelto::roster
