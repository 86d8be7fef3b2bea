// The lead bot every new identity starts with, "Chef", in a pinned direct
// chat on this Device.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity {

inline constexpr std::string_view identity_log_target = "zelto::identity";
inline constexpr std::string_view creating_lead_bot_text = "creating the lead bot";

// Adding a bot to the roster: gives it an id, stores it and creates its
// direct chat, which it returns. The roster's own operation is passed in,
// so creation does not depend on how the roster is kept.
using AddBot = std::function<Result<chat::Chat>(app::App& app, roster::Bot bot)>;

// The roster's add_bot of this program (a fresh "bot-" id and its direct
// chat, committed as one roster change).
AddBot roster_add_bot();

// The lead bot's record before add_bot gives it an id: "Chef", its
// description, "sparkles", "indigo", "deepseek", run by `runner_id`.
roster::Bot lead_bot(std::string runner_id);

// Without a Device id nothing happens. A failure of add_bot is logged
// ("creating the lead bot", field `error`) and not returned. The bot's
// chat is pinned, then saved, published and announced.
void create_lead_bot(app::App& app, const AddBot& add_bot);

}  // namespace zelto::identity
