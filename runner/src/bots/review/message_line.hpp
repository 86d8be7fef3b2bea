// One chat message told in a line or two for the review model: who did what,
// and what the user answered when they were asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::review {

// How a bot the roster no longer holds is named in lines.
inline constexpr std::string_view unknown_bot_name = "A bot";

// The bot's name, or "A bot".
std::string review_bot_name(app::App& app, std::string_view bot_id);

// Zero, one or two lines; none for notices, system messages, running tool
// cards and unfinished or blank bot texts.
std::vector<std::string> describe_message_line(app::App& app, const chat::Message& message);

}  // namespace zelto::review
