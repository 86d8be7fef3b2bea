// The notes a turn places after the transcript: what the bot said
// elsewhere lately, the group round prompt, a routine check's report, a
// template's set-up greeting and a command that ended while the bot waited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// Replies older than this are not recalled in the recent-chats note.
inline constexpr std::int64_t kRecentChatsAge = 172800;
inline constexpr std::size_t kRecentChatsLines = 10;
inline constexpr std::size_t kRecentChatsBytes = 1400;

// "[Recently in your other chats (…):\n- {place} · {when} · you said: "…"…]":
// the bot's newest reply in each of its other chats of the last 48 hours,
// newest first; none without one. `now` in whole seconds.
std::optional<std::string> build_recent_chats_note(app::App& app, const roster::Bot& bot, std::string_view chat_id,
                                                   std::int64_t now);

// "[Your turn in the group, round {n}. {count} new message(s) since you last
// spoke. …stay silent.]", with the wrapping-up sentence when winding down.
std::string build_group_round_prompt(app::App& app, const chat::Chat& chat, const roster::Bot& bot,
                                     const roster::Job& job);

// "[Your check found this. …:\n{found}]" or "[Your check failed before this
// run:\n{error}\n…]".
std::string check_note(const roster::CheckReport& report);

// The set-up instructions of a bot added from a marketplace template.
std::string build_template_greeting(app::App& app, const roster::TemplateSetup& setup);

// For a "command" job: the command the bot left running in a session has
// ended. None while it runs, when the command-run registry no longer holds
// the session, or when the trigger is no such card.
std::optional<std::string> build_command_ended_note(app::App& app, const roster::Job& job);

}  // namespace zelto::turn
