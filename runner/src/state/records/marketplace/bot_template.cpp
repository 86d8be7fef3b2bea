/*
 * Converts a bot template to and from a JSON value, both directions driven by the header's field
 * table.
 */
#include "runner/src/state/records/marketplace/bot_template.hpp"

namespace zelto::marketplace {

json::Value bot_template_to_value(const BotTemplate& bot_template) { return json::to_value(bot_template); }

Result<BotTemplate> read_bot_template_value(const json::Value& value) { return json::from_value<BotTemplate>(value); }

}  // namespace zelto::marketplace
