/*
 * Changes the roster's bots under the state lock and saves each change through a RosterEdit.
 * update_bot and apply_bot_patch only say what to set; change_bot finds the bot, runs that change,
 * drops a replaced avatar and commits. add_bot stores a bot together with its direct chat, and
 * delete_bot takes its chats and routines along and then cancels turns. The edit is opened before
 * the state lock is taken, and saving waits until that lock is released.
 */
#include "runner/src/state/roster/bots.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/src/base/log.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/attachment_uploads.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/store/codemode_values.hpp"
#include "runner/src/state/store/message_rows.hpp"

namespace zelto::roster {
namespace {

// The pointer leads into state.bots, so it holds only under the state lock and until the list
// gains or loses a bot. find_bot copies for that reason.
roster::Bot* find_in(RosterState& state, std::string_view bot_id) {
  const auto found = std::find_if(state.bots.begin(), state.bots.end(),
                                  [&](const roster::Bot& bot) { return bot.id == bot_id; });
  return found == state.bots.end() ? nullptr : &*found;
}

bool runs_bots(std::string_view os) { return os == "windows" || os == "macos" || os == "linux"; }

std::optional<std::string> trimmed_or_absent(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode(text);
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// The tail of every bot change: fold, drop a replaced avatar, commit.
template <class Change>
Result<roster::Bot> change_bot(app::App& app, std::string_view bot_id, Change change) {
  RosterEdit edit(app);
  std::optional<roster::Bot> changed = app.roster.state.with_lock([&](RosterState& s) -> std::optional<roster::Bot> {
    roster::Bot* bot = find_in(s, bot_id);
    if (bot == nullptr) return std::nullopt;
    // Noted before the change runs, since the change may overwrite the avatar. The ids are
    // compared afterwards, so setting the same attachment again keeps its file.
    std::optional<std::string> old_avatar;
    if (bot->avatar) old_avatar = bot->avatar->id;
    change(*bot);
    fold_legacy_instructions(*bot);
    if (old_avatar && (!bot->avatar || bot->avatar->id != *old_avatar)) discard_avatar_file(app, s, *old_avatar);
    return *bot;
  });
  // An unknown bot leaves before the commit, as nothing was changed.
  if (!changed) return fail(std::string(unknown_bot_text));
  ZELTO_TRY_STATUS(edit.commit());
  return std::move(*changed);
}

}  // namespace

std::optional<roster::Bot> find_bot(app::App& app, std::string_view bot_id) {
  return app.roster.state.with_lock([&](RosterState& s) -> std::optional<roster::Bot> {
    const roster::Bot* bot = find_in(s, bot_id);
    return bot ? std::optional(*bot) : std::nullopt;
  });
}

Result<roster::Bot> bot_on_this_runner(app::App& app, std::string_view bot_id) {
  auto bot = find_bot(app, bot_id);
  if (!bot) return fail(std::string(unknown_bot_text));
  const std::optional<std::string> here = identity::this_device_id(app);
  // Without a device id of its own this Device matches no bot and goes on to the failure below.
  if (here && *here == bot->runner_id) return std::move(*bot);
  const std::optional<roster::Device> runner = roster::find_device(app, bot->runner_id);
  return fail(bot->name + " runs on " + (runner ? runner->name : std::string("another Runner")) + ", not here.");
}

Result<std::pair<roster::Bot, chat::Chat>> add_bot(app::App& app, roster::Bot bot, std::optional<std::string> direct_chat_id) {
  fold_legacy_instructions(bot);
  // The Runner is checked before anything is changed, so a refusal here leaves the roster as it
  // was.
  const auto device = roster::find_device(app, bot.runner_id);
  if (!device) return fail(std::string(unknown_runner_text));
  if (!runs_bots(device->os)) return fail(device->name + " runs " + device->os + " and cannot run bots");
  // A UUID's first eight characters stand before its first dash, so 3f2a9c10-... gives
  // "bot-3f2a9c10". So short an id could repeat; the check under the lock below catches that.
  if (bot.id.empty()) bot.id = "bot-" + random_uuid().substr(0, 8);
  // Zero stands for "not set"; a creation time the caller gives is kept.
  if (bot.created_at == 0) bot.created_at = app.clock.wall_seconds();
  // The bot and its direct chat are one edit: both are stored, or neither.
  chat::ChatMeta requested;
  requested.id = direct_chat_id.value_or("");
  requested.kind = "dm";
  requested.bot_ids = {bot.id};
  requested.owner_bot_id = bot.id;
  // Completed before the state lock is taken and before the bot is added, so a failure here leaves
  // no bot without a chat.
  const chat::ChatMeta direct = ZELTO_TRY(complete_chat_meta(app, std::move(requested)));
  RosterEdit edit(app);
  std::optional<chat::Chat> chat;
  const bool added = app.roster.state.with_lock([&](RosterState& s) {
    // Looked up under the same lock as the insertion, so two calls with one id cannot both add it.
    if (find_in(s, bot.id) != nullptr) return false;
    s.bots.push_back(bot);
    // A direct chat the bot id already has wins, and the metadata prepared above is then dropped,
    // along with a requested chat id.
    if (const chat::Chat* existing = find_direct_chat_in(s, bot.id)) {
      chat = *existing;
    } else if (const chat::Chat* same_id = find_chat_in(s, direct.id)) {
      chat = *same_id;  // as create_chat: an existing id is returned unchanged
    } else {
      chat = chat::Chat{direct, 0, std::nullopt, {}};
      // New chats go to the front of the list, with no unread messages.
      s.chats.insert(s.chats.begin(), *chat);
    }
    return true;
  });
  if (!added) return fail(std::string(bot_id_exists_text));
  ZELTO_TRY_STATUS(edit.commit());
  return std::pair{std::move(bot), std::move(*chat)};
}

Result<roster::Bot> update_bot(app::App& app, std::string_view bot_id, const AvatarChange& avatar,
                               const json::Object& params) {
  // The fields treat blank text differently. An empty name, symbol, accent, provider or Runner id
  // is ignored, so none of these can be emptied here. A blank model, thinking level or folder
  // clears the field, and a blank description is stored as empty text. Values that are not strings
  // are ignored.
  return change_bot(app, bot_id, [&](roster::Bot& bot) {
    const auto set_text = [&](std::string_view key, std::string& field) {
      if (auto value = optional_string_param(params, key)) field = std::move(*value);
    };
    set_text("name", bot.name);
    set_text("symbol_name", bot.symbol_name);
    set_text("accent", bot.accent);
    set_text("provider", bot.provider);
    set_text("runner_id", bot.runner_id);
    if (std::holds_alternative<RemoveAvatar>(avatar)) bot.avatar.reset();
    // KeepAvatar matches neither test, so the avatar stays.
    if (const auto* replaced = std::get_if<chat::Attachment>(&avatar)) bot.avatar = *replaced;
    const json::Value* description = params.find("description");
    const json::Value* instructions = params.find("instructions");
    // The description wins when both members are strings; instructions is read only in its place.
    if (description != nullptr && description->is_string()) {
      bot.description = std::string(text::trim_unicode(description->as_string()));
    } else if (instructions != nullptr && instructions->is_string()) {
      bot.description = std::string(text::trim_unicode(instructions->as_string()));
    }
    // Cleared on each update, before change_bot calls fold_legacy_instructions, which therefore
    // finds no instructions.
    bot.instructions.clear();
    for (auto [key, field] : {std::pair{"model", &bot.model}, std::pair{"thinking", &bot.thinking}}) {
      const json::Value* value = params.find(key);
      if (value != nullptr && value->is_string()) *field = trimmed_or_absent(value->as_string());
    }
    if (const json::Value* workdir = params.find("workdir"); workdir != nullptr && workdir->is_string()) {
      const std::string& folder = workdir->as_string();
      // Trimming serves the blank test only; the folder is stored as sent, because spaces can
      // belong to a path. "  " clears it, while "/srv/my app " keeps its last space.
      bot.workdir = text::trim_unicode(folder).empty() ? std::nullopt : std::optional(folder);
    }
  });
}

Result<roster::Bot> apply_bot_patch(app::App& app, std::string_view bot_id, const BotPatch& patch) {
  return change_bot(app, bot_id, [&](roster::Bot& bot) {
    if (patch.name) bot.name = *patch.name;
    if (patch.description) bot.description = *patch.description;
    // The three fields are replaced together, so a choice without a model or thinking level clears
    // the bot's old one. A level picked for one model does not stay with the next.
    if (patch.model) {
      bot.provider = patch.model->provider;
      bot.model = patch.model->model;
      bot.thinking = patch.model->thinking;
    }
    if (patch.workdir) bot.workdir = *patch.workdir;
  });
}

void discard_avatar_file(app::App& app, RosterState& state, std::string_view attachment_id) {
  if (auto path = relay_link::attachment_file_path(app.home, attachment_id); path.ok()) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
  // Queued once per id however often it is discarded, and also when no local path could be formed
  // for it.
  if (std::find(state.blob_deletes.begin(), state.blob_deletes.end(), attachment_id) == state.blob_deletes.end()) {
    state.blob_deletes.emplace_back(attachment_id);
  }
}

// Works in a fixed order: the state is changed under its lock, the roster is saved, clients are
// told, and then the running work is stopped. An unknown bot or a failed save returns before the
// events and the cancelling.
Status delete_bot(app::App& app, std::string_view bot_id) {
  std::vector<std::string> deleted;
  RosterEdit edit(app);
  const double now = app.clock.wall_seconds();
  const bool copy = app.roster.state.with_lock([&](RosterState& s) {
    const auto found = std::find_if(s.bots.begin(), s.bots.end(), [&](const roster::Bot& b) { return b.id == bot_id; });
    if (found == s.bots.end()) return false;
    // Copied because the erase below ends the life of what found points to.
    const std::optional<chat::Attachment> avatar = found->avatar;
    s.bots.erase(found);
    std::erase_if(s.routines, [&](const roster::Routine& r) { return r.bot_id == bot_id; });
    if (avatar) discard_avatar_file(app, s, avatar->id);
    for (auto& chat : s.chats) {
      auto& ids = chat.meta.bot_ids;
      if (std::find(ids.begin(), ids.end(), bot_id) == ids.end()) continue;
      // A chat that is not a group goes whole, whichever other bots it lists; a group only loses
      // this bot.
      if (chat.meta.kind != "group") {
        deleted.push_back(chat.meta.id);
        continue;
      }
      std::erase(ids, bot_id);
      chat::replace_compaction(chat, bot_id, std::nullopt);
      if (chat.meta.owner_bot_id == bot_id) {
        // Ownership passes to the first bot left: with bots a, b, c and owner a, deleting a makes
        // b the owner. The bot was erased from ids above, so front() cannot be the deleted one.
        chat.meta.owner_bot_id = ids.empty() ? std::nullopt : std::optional(ids.front());
      }
      if (ids.empty()) deleted.push_back(chat.meta.id);
    }
    // Erased after the loop, since erasing inside it would upset the iteration over s.chats.
    std::erase_if(s.chats, [&](const chat::Chat& c) {
      return std::find(deleted.begin(), deleted.end(), c.meta.id) != deleted.end();
    });
    schedule_group_deletion(s, deleted);
    remember_chat_deletions(s, deleted, now);
    return true;
  });
  if (!copy) return fail(std::string(unknown_bot_text));
  // The dropped chats' ids go to the store in the same call as the roster, so the save covers
  // both.
  ZELTO_TRY_STATUS(edit.check_saved(store::save_roster_dropping_chats(app.store, edit.copy_to_save(), deleted)));
  for (const auto& id : deleted) broadcast_event(app, roster::ChatRemovedEvent{{id}});
  edit.announce();
  // A turn is cancelled for its bot or for its chat, so another bot's turn in a deleted chat stops
  // too. The entries stay in the map here; they are only signalled.
  app.jobs.running_turns.with_lock([&](const std::map<std::string, jobs::RunningTurn>& turns) {
    for (const auto& [job_id, turn] : turns) {
      const bool in_deleted = std::find(deleted.begin(), deleted.end(), turn.chat_id) != deleted.end();
      if (turn.bot_id == bot_id || in_deleted) turn.cancel.cancel();
    }
  });
  // The deletion is already saved, so a failure here is logged and the call still succeeds.
  if (Status forgot = store::forget_codemode_values_of_bot(app.store, bot_id); !forgot.ok()) {
    log::warn("zelto::app", forgetting_bot_values_text, {{"error", forgot.error()}});
  }
  // This gets no id, so it is called once the roster no longer holds the bot and its chats.
  command_runs::stop_runs_of_deleted_chat_or_bot(app);
  return {};
}

roster::AutoReview auto_review_settings(app::App& app) {
  return app.roster.state.with_lock([](const RosterState& s) { return s.auto_review; });
}

Status set_auto_review(app::App& app, roster::AutoReview settings) {
  RosterEdit edit(app);
  // The settings are replaced as a whole, so the caller passes the fields it wants to keep as
  // well.
  app.roster.state.with_lock([&](RosterState& s) { s.auto_review = std::move(settings); });
  return edit.commit();
}

std::optional<std::string> optional_string_param(const json::Object& params, std::string_view key) {
  const json::Value* value = params.find(key);
  // An empty string counts as absent, so callers cannot tell "sent empty" from "not sent".
  if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}

}  // namespace zelto::roster
