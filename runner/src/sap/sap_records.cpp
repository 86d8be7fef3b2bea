/*
 * Passes each record to the JSON layer, which works from the field tables in the header, so keys
 * and their defaults change there.
 */
#include "runner/src/sap/sap_records.hpp"

namespace zelto::sap {

std::string write_stored_json(const Stored& stored) { return json::to_json_pretty(stored); }

Result<Stored> read_stored_json(std::string_view text) { return json::from_json<Stored>(text); }

json::Value connection_to_value(const Connection& connection) { return json::to_value(connection); }

json::Value organization_to_value(const Organization& organization) { return json::to_value(organization); }

}  // namespace zelto::sap
