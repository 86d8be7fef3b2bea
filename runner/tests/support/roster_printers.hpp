// Test failures show roster records as their compact JSON text.
#pragma once

#include <ostream>

#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/src/state/records/roster/plugin_state.hpp"
#include "runner/src/state/records/roster/roster_blob.hpp"
#include "runner/src/state/records/roster/routine.hpp"
#include "runner/src/state/records/roster/settings.hpp"

namespace zelto::roster {

// GoogleTest picks a printer where the assertion is compiled, so a test file that compares these
// records must include this header; without a visible overload it falls back to another way of
// printing, such as raw bytes.
void PrintTo(const Bot& bot, std::ostream* out);
void PrintTo(const Routine& routine, std::ostream* out);
void PrintTo(const AutoReview& settings, std::ostream* out);
void PrintTo(const AutoReviewRule& rule, std::ostream* out);
void PrintTo(const Settings& settings, std::ostream* out);
void PrintTo(const Device& device, std::ostream* out);
void PrintTo(const PluginStatus& status, std::ostream* out);
// The one overload whose output is not JSON but the state and the detail with " / " between them.
void PrintTo(const PluginState& state, std::ostream* out);
void PrintTo(const LiveTurn& turn, std::ostream* out);
void PrintTo(const JobActivity& activity, std::ostream* out);
void PrintTo(const MachineBlob& blob, std::ostream* out);
void PrintTo(const RosterBlob& blob, std::ostream* out);

}  // namespace zelto::roster
