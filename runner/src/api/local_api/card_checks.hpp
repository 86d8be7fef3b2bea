// The checks every card method starts with: the required ids, the card in
// the transcript, written by a bot the roster knows.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

inline constexpr std::string_view unknown_message_text = "Unknown message";

struct CheckedCard {
  chat::Message message;
  roster::Bot bot;  // the card's author
};

// "missing chat_id", "missing message_id", "Unknown message", then
// `not_a_bot_card` for a card no bot wrote, "Unknown bot".
Result<CheckedCard> check_card(app::App& app, const json::Value& params, std::string_view not_a_bot_card);

// Whether the bot's Runner is this Device; never without a machine record.
bool runs_here(const app::App& app, const roster::Bot& bot);

}  // namespace zelto::local_api
