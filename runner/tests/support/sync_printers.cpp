/*
 * Writes roster records as JSON for GoogleTest's failure messages. The overloads stand in the
 * records' own namespace because GoogleTest finds PrintTo by argument-dependent lookup. Anywhere
 * else they would be passed over for its default printing. All of them forward to one template, so
 * a new record type needs an overload here and a to_json that accepts it.
 */
#include "runner/tests/support/sync_printers.hpp"

namespace zelto::roster {

namespace {
template <class T>
void print_sync_json(const T& record, std::ostream* out) {
  *out << json::to_json(record);
}
}  // namespace

void PrintTo(const Job& job, std::ostream* out) { print_sync_json(job, out); }
void PrintTo(const CheckReport& report, std::ostream* out) { print_sync_json(report, out); }
void PrintTo(const SetupPlugin& plugin, std::ostream* out) { print_sync_json(plugin, out); }
void PrintTo(const TemplateSetup& setup, std::ostream* out) { print_sync_json(setup, out); }
void PrintTo(const Request& request, std::ostream* out) { print_sync_json(request, out); }
void PrintTo(const BlobIn& blob, std::ostream* out) { print_sync_json(blob, out); }
void PrintTo(const MachineIn& machine, std::ostream* out) { print_sync_json(machine, out); }
void PrintTo(const GroupSlot& slot, std::ostream* out) { print_sync_json(slot, out); }

}  // namespace zelto::roster
