// The content check of a bot template read from the marketplace index.
#pragma once

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/marketplace/bot_template.hpp"

namespace zelto::marketplace {

// Reads the value ("Not a bot template: {reader error}"), then the first
// of: an id that is not lowercase letters, digits and dashes; a blank name
// or description; a routine with a blank name or prompt; a routine whose
// schedule does not parse ("{template} · {routine}: {error}").
Result<BotTemplate> bot_template_from_value(const json::Value& value);

}  // namespace zelto::marketplace
