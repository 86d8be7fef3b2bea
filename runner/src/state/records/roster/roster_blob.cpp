/*
 * Writes and reads the roster record through the json codec alone, driven by the field table in
 * the header.
 */
#include "runner/src/state/records/roster/roster_blob.hpp"

namespace zelto::roster {

void write_roster_blob_json(std::string& out, const RosterBlob& blob) { json::append_json(out, blob); }

std::string roster_blob_json(const RosterBlob& blob) { return json::to_json(blob); }

Result<RosterBlob> read_roster_blob_json(std::string_view text) { return json::from_json<RosterBlob>(text); }

}  // namespace zelto::roster
