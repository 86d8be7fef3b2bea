// `zelto chats list` and `zelto chats set-owner GROUP BOT`, with the
// lookups that turn what the user typed into a group chat and one of its
// bots.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "cli/src/command_line/cli.hpp"
#include "cli/src/commands/command_io.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"

namespace zelto::app {
class App;
}

namespace zelto::commands {

// The group with that id, or the one group whose display name equals the
// text in any letter case (the text trimmed first). Fails with "{text} is
// the direct chat with {name}; only a group has an owner.", "No group is
// called \"{text}\"." or "{n} groups are called \"{text}\"; name one by its
// id: {ids}.".
Result<chat::Chat> find_group_chat(app::App& app, std::string_view text);

// The chat's bot with that id, or the one whose name equals the text (one
// leading "@" dropped) in any letter case. Fails with "{text} is not in
// {chat}. Its bots: {names}." or "{n} bots in {chat} are called {text};
// name one by its id: {ids}.".
Result<roster::Bot> find_member_bot(app::App& app, const chat::Chat& chat, std::string_view text);

// " `zelto chats list` shows the groups." follows a group lookup's message.
inline constexpr std::string_view chats_list_hint = " `zelto chats list` shows the groups.";

Task<Status> run_chats_command(std::shared_ptr<app::App> app, cli::ChatsCommand command, CommandIo& io);

}  // namespace zelto::commands
