// The content check of a manifest that comes from outside (the marketplace
// index, a user interface, another Device), after its form has read.
#pragma once

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/plugins/manifest.hpp"

namespace zelto::installed {

// The first of, in this order: an id that is not a plugin id; a blank name;
// no server; then per server by name, an empty name, a blank stdio command,
// a stdio command or argument that names a variable the manifest declares
// secret, an http URL that does not begin with "http://" or "https://"
// (checked before any "${…}" is filled in).
Status validate_manifest(const plugins::Manifest& manifest);

// Reads the value as a Manifest ("Not a plugin manifest: {reader error}"),
// then checks it.
Result<plugins::Manifest> manifest_from_json(const json::Value& value);

}  // namespace zelto::installed
