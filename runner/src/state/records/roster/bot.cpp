/*
 * Converts a bot's profile to and from JSON; the header's one field table drives the text, value
 * and reading forms.
 */
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::roster {

void write_bot_json(std::string& out, const Bot& bot) { json::append_json(out, bot); }

std::string bot_json(const Bot& bot) { return json::to_json(bot); }

json::Value write_bot_value(const Bot& bot) { return json::to_value(bot); }

Result<Bot> read_bot_json(std::string_view text) { return json::from_json<Bot>(text); }

}  // namespace zelto::roster
