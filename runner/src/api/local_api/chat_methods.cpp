/*
 * Implements the edits a client can make to the roster's chats, as plain synchronous functions
 * that are wrapped with blocking_method when listed. Each reads its parameters, hands the change
 * to the roster module and answers null, or the whole chat for a create or direct-chat request.
 * Storage stays with the roster; added here are a default owner for a new chat, a notice when a
 * bot joins, and the conditions for becoming an owner.
 */
#include "runner/src/api/local_api/chat_methods.hpp"

#include <algorithm>

#include "base/src/text/white_space.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::local_api {
namespace {

constexpr std::string_view only_group_owner_text = "Only a group has an owner";

json::Value chat_answer(const chat::Chat& chat) {
  json::Object answer;
  answer.set("chat", chat::write_chat_value(chat));
  return answer;
}

bool holds_bot(const chat::ChatMeta& meta, std::string_view bot_id) {
  return std::find(meta.bot_ids.begin(), meta.bot_ids.end(), bot_id) != meta.bot_ids.end();
}

// Shared by chats.dm and by chats.create with kind "dm", so both give the same answer for the same
// bot.
MethodOutcome direct_chat(app::App& app, std::string bot_id, std::optional<std::string> chat_id) {
  chat::Chat chat = ZELTO_TRY(roster::ensure_direct_chat(app, bot_id, std::move(chat_id)));
  return chat_answer(chat);
}

MethodOutcome create(app::App& app, const json::Value& params) {
  std::vector<std::string> bot_ids = api_params::id_list_param(params, "bot_ids");
  // A missing kind means a group. Any kind other than "dm" is passed on as given to create_chat.
  std::string kind = api_params::optional_string_param(params, "kind").value_or("group");
  if (kind == "dm") {
    if (bot_ids.empty()) return fail("missing bot_ids");
    // Only the first bot counts for a direct chat: bot_ids ["a", "b"] gives the chat with "a".
    // Title and owner are not read on this path.
    return direct_chat(app, std::move(bot_ids.front()), api_params::optional_string_param(params, "id"));
  }
  chat::ChatMeta meta;
  meta.id = api_params::optional_string_param(params, "id").value_or("");
  meta.kind = std::move(kind);
  meta.title = api_params::optional_string_param(params, "title");
  meta.owner_bot_id = api_params::optional_string_param(params, "owner_bot_id");
  // Must run before bot_ids is moved into the meta below. With bot_ids ["a", "b"] and no owner
  // given, "a" becomes the owner; with no bots the owner stays unset.
  if (!meta.owner_bot_id && !bot_ids.empty()) meta.owner_bot_id = bot_ids.front();
  meta.bot_ids = std::move(bot_ids);
  meta.is_pinned = false;
  meta.created_at = 0;
  chat::Chat chat = ZELTO_TRY(roster::create_chat(app, std::move(meta)));
  return chat_answer(chat);
}

MethodOutcome dm(app::App& app, const json::Value& params) {
  std::string bot_id = ZELTO_TRY(api_params::require_string_param(params, "bot_id"));
  return direct_chat(app, std::move(bot_id), api_params::optional_string_param(params, "id"));
}

MethodOutcome rename(app::App& app, const json::Value& params) {
  // Stays unset when the title is absent, not a string or blank, and rename_chat is then called
  // without a title. "  Team  " becomes "Team". The trimmed view points into the parameters, so it
  // is copied into a string of its own.
  std::optional<std::string> title;
  if (const json::Value* given = api_params::find_param(params, "title"); given != nullptr && given->is_string()) {
    const std::string_view trimmed = text::trim_unicode(given->as_string());
    if (!trimmed.empty()) title = std::string(trimmed);
  }
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  ZELTO_TRY_STATUS(roster::rename_chat(app, chat_id, std::move(title)));
  return json::Value();
}

MethodOutcome pin(app::App& app, const json::Value& params) {
  // Has three states: true, false, or unset when the parameter is absent or not a boolean. The
  // unset state is passed on as such and not turned into false.
  std::optional<bool> pinned;
  if (const json::Value* given = api_params::find_param(params, "pinned"); given != nullptr && given->is_bool()) {
    pinned = given->as_bool();
  }
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  ZELTO_TRY_STATUS(roster::pin_chat(app, chat_id, pinned));
  return json::Value();
}

MethodOutcome add_bot(app::App& app, const json::Value& params) {
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  const std::string bot_id = ZELTO_TRY(api_params::require_string_param(params, "bot_id"));
  // Looked up before the edit, so an unknown bot changes nothing, and kept for the name in the
  // notice.
  const std::optional<roster::Bot> bot = roster::find_bot(app, bot_id);
  if (!bot) return fail(std::string(roster::unknown_bot_text));
  // Taken before the edit, because membership afterwards cannot tell a new bot from one that was
  // already there.
  const std::optional<chat::Chat> before = roster::find_chat(app, chat_id);
  ZELTO_TRY_STATUS(roster::add_chat_bot(app, chat_id, bot_id));
  // The edit leaves a full group, a direct chat or a member alone; only a
  // bot that really joined is announced in the chat.
  const std::optional<chat::Chat> after = roster::find_chat(app, chat_id);
  // For a group holding only a, adding b finds b after but not before, so it joined; adding a
  // again finds it both times, so it did not. If the chat was not found before the edit, the bot
  // counts as not having been in it.
  const bool joined = after && holds_bot(after->meta, bot_id) && !(before && holds_bot(before->meta, bot_id));
  if (joined) ZELTO_TRY_STATUS(roster::post_system_notice(app, chat_id, bot->name + " joined the chat."));
  return json::Value();
}

// Unlike add_bot, this does not look the bot up first, so the id of a bot the roster no longer
// knows still reaches remove_chat_bot. No notice is posted from here.
MethodOutcome remove_bot(app::App& app, const json::Value& params) {
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  const std::string bot_id = ZELTO_TRY(api_params::require_string_param(params, "bot_id"));
  ZELTO_TRY_STATUS(roster::remove_chat_bot(app, chat_id, bot_id));
  return json::Value();
}

MethodOutcome set_owner(app::App& app, const json::Value& params) {
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  const std::string bot_id = ZELTO_TRY(api_params::require_string_param(params, "bot_id"));
  const std::optional<chat::Chat> chat = roster::find_chat(app, chat_id);
  if (!chat) return fail(std::string(roster::unknown_chat_text));
  // The kind is tested before membership, so a direct chat gets this error even when the bot is in
  // it.
  if (chat->meta.kind != "group") return fail(std::string(only_group_owner_text));
  // An owner must be one of the chat's own bots: with bots a and b, b is accepted and c is turned
  // away before set_chat_owner is called.
  if (!holds_bot(chat->meta, bot_id)) {
    return fail(jobs::bot_display_name(app, bot_id) + " is not in " + roster::join_names(app, *chat));
  }
  ZELTO_TRY_STATUS(roster::set_chat_owner(app, chat_id, bot_id));
  return json::Value();
}

MethodOutcome delete_chat(app::App& app, const json::Value& params) {
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  // An id the roster does not hold still has its relay group scheduled
  // for deletion: another Device may have left blobs under it.
  ZELTO_TRY_STATUS(roster::delete_chat(app, chat_id));
  return json::Value();
}

MethodOutcome mark_read(app::App& app, const json::Value& params) {
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  ZELTO_TRY_STATUS(roster::mark_chat_read(app, chat_id, true));
  return json::Value();
}

}  // namespace

// The functions share one signature, the App and the parameters by reference, which a new entry
// passed to blocking_method in the same way should keep.
std::vector<MethodEntry> chat_methods() {
  return {
      {"chats.create", blocking_method(create)},
      {"chats.dm", blocking_method(dm)},
      {"chats.delete", blocking_method(delete_chat)},
      {"chats.rename", blocking_method(rename)},
      {"chats.pin", blocking_method(pin)},
      {"chats.add_bot", blocking_method(add_bot)},
      {"chats.remove_bot", blocking_method(remove_bot)},
      {"chats.set_owner", blocking_method(set_owner)},
      {"chats.mark_read", blocking_method(mark_read)},
  };
}

}  // namespace zelto::local_api
