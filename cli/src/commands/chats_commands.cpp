/*
 * Lists chats or moves a group's ownership to another of its bots. For a change, the typed group
 * is resolved first and the typed bot is then looked up among that group's members, so the same
 * bot name in another chat cannot interfere. Both lookups try an exact id before names and refuse
 * an ambiguous name instead of picking one. The change itself is not made on the state here: it
 * goes out as a `chats.set_owner` request carrying the two resolved ids.
 */
#include "cli/src/commands/chats_commands.hpp"

#include <algorithm>
#include <vector>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"
#include "cli/src/commands/chat_list.hpp"
#include "runner/src/state/jobs/group_default_bot.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_room.hpp"

namespace zelto::commands {
namespace {

template <class T, class IdOf>
std::string joined_ids(const std::vector<T>& items, IdOf id_of) {
  std::string ids;
  for (const T& item : items) {
    if (!ids.empty()) ids += ", ";
    ids += id_of(item);
  }
  return ids;
}

Task<Status> set_owner(std::shared_ptr<app::App> app, const cli::ChatsSetOwner& command, CommandIo& io) {
  Result<chat::Chat> group = find_group_chat(*app, command.group);
  if (!group) co_return fail(group.error().message() + std::string(chats_list_hint));
  ZELTO_CO_TRY(roster::Bot bot, find_member_bot(*app, *group, command.bot));
  const std::string chat_name = roster::join_names(*app, *group);
  // Naming the current owner counts as success and sends no request.
  if (jobs::group_chat_default_bot(group->meta) == bot.id) {
    io.out(bot.name + " is already the owner of " + chat_name + ".\n");
    co_return ok_status();
  }
  json::Object params;
  params.set("chat_id", json::Value(group->meta.id));
  params.set("bot_id", json::Value(bot.id));
  // `io.sync` is dereferenced here, so it must be set before this command runs.
  Task<Result<json::Value>> routed =
      request_client::route_command_request(app, "chats.set_owner", json::Value(std::move(params)), *io.sync, io.route);
  ZELTO_CO_TRY_STATUS(co_await std::move(routed));
  io.out(bot.name + " is now the owner of " + chat_name + ".\n");
  co_return ok_status();
}

}  // namespace

Result<chat::Chat> find_group_chat(app::App& app, std::string_view typed) {
  const std::string text(text::trim_unicode(typed));
  const std::vector<chat::Chat> chats = roster::room(app).state.with_lock([](const roster::RosterState& s) { return s.chats; });
  const auto by_id = std::find_if(chats.begin(), chats.end(), [&](const chat::Chat& c) { return c.meta.id == text; });
  // An id match settles the lookup: the id of a direct chat fails at once and is not tried as a
  // group name.
  if (by_id != chats.end()) {
    if (by_id->meta.kind == "group") return *by_id;
    return fail(text + " is the direct chat with " + roster::join_names(app, *by_id) + "; only a group has an owner.");
  }
  const std::string wanted = text::lower_full(text);
  std::vector<chat::Chat> matches;
  for (const chat::Chat& chat : chats) {
    // Direct chats are passed over, so a name that only a direct chat bears ends in "No group is
    // called".
    if (chat.meta.kind == "group" && text::lower_full(roster::join_names(app, chat)) == wanted) matches.push_back(chat);
  }
  // With groups "Team" and "team", typing "TEAM" finds two and the answer lists both ids.
  if (matches.size() == 1) return std::move(matches.front());
  if (matches.empty()) return fail("No group is called \"" + text + "\".");
  return fail(std::to_string(matches.size()) + " groups are called \"" + text + "\"; name one by its id: " +
              joined_ids(matches, [](const chat::Chat& c) { return c.meta.id; }) + ".");
}

Result<roster::Bot> find_member_bot(app::App& app, const chat::Chat& chat, std::string_view typed) {
  const std::string text(text::trim_unicode(typed));
  // Members come out in the order of the chat's bot ids. An id with no bot in the roster is
  // skipped, so it can neither match nor appear in the error's list of names.
  const std::vector<roster::Bot> members = roster::room(app).state.with_lock([&](const roster::RosterState& s) {
    std::vector<roster::Bot> found;
    for (const std::string& id : chat.meta.bot_ids) {
      const auto bot = std::find_if(s.bots.begin(), s.bots.end(), [&](const roster::Bot& b) { return b.id == id; });
      if (bot != s.bots.end()) found.push_back(*bot);
    }
    return found;
  });
  const auto by_id = std::find_if(members.begin(), members.end(), [&](const roster::Bot& b) { return b.id == text; });
  if (by_id != members.end()) return *by_id;

  // The "@" is dropped for the name only, after the id comparison used the whole text. "@ana"
  // looks for "ana", "@@ana" for "@ana". The view points into `text`, which must outlive it.
  const std::string_view name = text.starts_with('@') ? std::string_view(text).substr(1) : std::string_view(text);
  const std::string wanted = text::lower_full(name);
  std::vector<roster::Bot> matches;
  for (const roster::Bot& bot : members) {
    if (text::lower_full(bot.name) == wanted) matches.push_back(bot);
  }
  if (matches.size() == 1) return std::move(matches.front());
  const std::string chat_name = roster::join_names(app, chat);
  if (matches.empty()) {
    return fail(text + " is not in " + chat_name + ". Its bots: " +
                joined_ids(members, [](const roster::Bot& b) { return b.name; }) + ".");
  }
  return fail(std::to_string(matches.size()) + " bots in " + chat_name + " are called " + text +
              "; name one by its id: " + joined_ids(matches, [](const roster::Bot& b) { return b.id; }) + ".");
}

Task<Status> run_chats_command(std::shared_ptr<app::App> app, cli::ChatsCommand command, CommandIo& io) {
  if (std::holds_alternative<cli::ChatsList>(command)) {
    io.out(chat_list_text(*app));
    co_return ok_status();
  }
  // `std::get` relies on `ChatsSetOwner` being what remains once `ChatsList` is ruled out; a
  // further alternative needs its own branch above.
  Task<Status> owner = set_owner(std::move(app), std::get<cli::ChatsSetOwner>(command), io);
  co_return co_await std::move(owner);
}

}  // namespace zelto::commands
