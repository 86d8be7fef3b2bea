// Test failures show job, request and relay records as their compact JSON
// text.
#pragma once

#include <ostream>

#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::roster {

void PrintTo(const Job& job, std::ostream* out);
void PrintTo(const CheckReport& report, std::ostream* out);
void PrintTo(const SetupPlugin& plugin, std::ostream* out);
void PrintTo(const TemplateSetup& setup, std::ostream* out);
void PrintTo(const Request& request, std::ostream* out);
void PrintTo(const BlobIn& blob, std::ostream* out);
void PrintTo(const MachineIn& machine, std::ostream* out);
void PrintTo(const GroupSlot& slot, std::ostream* out);

}  // namespace zelto::roster
