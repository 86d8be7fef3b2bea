/*
 * Converts a manifest to and from a JSON value or compact text; all four functions share the
 * header's field table, so a member added there reaches each.
 */
#include "runner/src/state/records/plugins/manifest.hpp"

namespace zelto::plugins {

json::Value manifest_to_value(const Manifest& manifest) { return json::to_value(manifest); }

Result<Manifest> manifest_from_value(const json::Value& value) { return json::from_value<Manifest>(value); }

std::string manifest_json(const Manifest& manifest) { return json::to_json(manifest); }

Result<Manifest> read_manifest_json(std::string_view text) { return json::from_json<Manifest>(text); }

}  // namespace zelto::plugins
