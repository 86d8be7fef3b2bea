/*
 * Passes routines to the json codec for text and value output and for reading text back, adding no
 * checks of its own.
 */
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::roster {

void write_routine_json(std::string& out, const Routine& routine) { json::append_json(out, routine); }

std::string routine_json(const Routine& routine) { return json::to_json(routine); }

json::Value write_routine_value(const Routine& routine) { return json::to_value(routine); }

Result<Routine> read_routine_json(std::string_view text) { return json::from_json<Routine>(text); }

}  // namespace zelto::roster
