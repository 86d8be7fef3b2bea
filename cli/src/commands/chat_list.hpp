// The chats of this Device's App as `zelto chats list` prints them.
#pragma once

#include <string>

namespace zelto::app {
class App;
}

namespace zelto::commands {

// "No chats yet.\n"
inline constexpr std::string_view no_chats_text = "No chats yet.\n";

// One row per chat, groups first, then by the lower-cased title (a stable
// order for equal ones): two spaces, the id padded to the widest id, two
// spaces, the title padded to the widest title (at most 32), two spaces,
// the detail ("direct chat", or a group's bots with " (owner)" after the
// one that answers), a line feed. Takes the state lock only to copy.
std::string chat_list_text(app::App& app);

}  // namespace zelto::commands
