/*
 * Defines the PrintTo overloads that GoogleTest calls when it shows a roster record in a failure.
 * They sit in the records' own namespace because GoogleTest finds them by argument-dependent
 * lookup. Nearly all go through one template that streams the record's JSON text.
 */
#include "runner/tests/support/roster_printers.hpp"

namespace zelto::roster {

namespace {
template <class T>
void print_json(const T& record, std::ostream* out) {
  *out << json::to_json(record);
}
}  // namespace

void PrintTo(const Bot& bot, std::ostream* out) { print_json(bot, out); }
void PrintTo(const Routine& routine, std::ostream* out) { print_json(routine, out); }
void PrintTo(const AutoReview& settings, std::ostream* out) { print_json(settings, out); }
void PrintTo(const AutoReviewRule& rule, std::ostream* out) { print_json(rule, out); }
void PrintTo(const Settings& settings, std::ostream* out) { print_json(settings, out); }
void PrintTo(const Device& device, std::ostream* out) { print_json(device, out); }
void PrintTo(const PluginStatus& status, std::ostream* out) { print_json(status, out); }
// Printed from its two fields instead of as JSON: state "error" with detail "no key" shows as
// "error / no key".
void PrintTo(const PluginState& state, std::ostream* out) { *out << state.state << " / " << state.detail; }
void PrintTo(const LiveTurn& turn, std::ostream* out) { print_json(turn, out); }
void PrintTo(const JobActivity& activity, std::ostream* out) { print_json(activity, out); }
void PrintTo(const MachineBlob& blob, std::ostream* out) { print_json(blob, out); }
void PrintTo(const RosterBlob& blob, std::ostream* out) { print_json(blob, out); }

}  // namespace zelto::roster
