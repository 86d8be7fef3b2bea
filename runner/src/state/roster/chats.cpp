/*
 * Keeps the chats of the shared RosterState: finds, creates, edits and deletes them, and records
 * their read state, usage and compaction. Creation, deletion and edits of a chat's meta open a
 * RosterEdit first, change the state under its lock and save after that lock is released. Read
 * marks and compaction change the state directly and then save, while usage writes a single chat's
 * row under the edit lock. Pointers to chats stay inside the state lock; what leaves it is a copy.
 * Memory changes before the store does, so each path settles for itself what a failed save means.
 */
#include "runner/src/state/roster/chats.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/src/base/log.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/roster_tables.hpp"

namespace zelto::roster {

// Null when no chat has the id. The pointer leads into state.chats, so it holds only while the
// caller keeps the state locked and adds or removes no chat.
chat::Chat* find_chat_in(RosterState& state, std::string_view chat_id) {
  const auto found = std::find_if(state.chats.begin(), state.chats.end(),
                                  [&](const chat::Chat& chat) { return chat.meta.id == chat_id; });
  return found == state.chats.end() ? nullptr : &*found;
}

namespace {

bool has_bot(const RosterState& state, std::string_view bot_id) {
  return std::any_of(state.bots.begin(), state.bots.end(), [&](const roster::Bot& bot) { return bot.id == bot_id; });
}

// One member of the update_chat family: the change under the lock, then
// the commit, even when nothing changed.
template <class Change>
Status edit_chat(app::App& app, std::string_view chat_id, Change change) {
  // The edit is opened before the state lock is taken, the order record_chat_usage also keeps with
  // the edit lock. An unknown chat leaves without a commit; a `change` that declines to act still
  // ends in one and reports its status.
  RosterEdit edit(app);
  const bool found = app.roster.state.with_lock([&](RosterState& s) {
    chat::Chat* chat = find_chat_in(s, chat_id);
    if (chat == nullptr) return false;
    change(chat->meta);
    return true;
  });
  if (!found) return fail(std::string(unknown_chat_text));
  return edit.commit();
}

}  // namespace

// Returns a copy made under the lock, so the caller may keep it; later changes of the roster don't
// show in it.
std::optional<chat::Chat> find_chat(app::App& app, std::string_view chat_id) {
  return app.roster.state.with_lock([&](RosterState& s) -> std::optional<chat::Chat> {
    const chat::Chat* chat = find_chat_in(s, chat_id);
    return chat ? std::optional(*chat) : std::nullopt;
  });
}

// Fills in what the request left out and brings the rest within the rules of its kind; any kind
// other than "dm" becomes a group. It fails only when no bot is named, and whether the bots exist
// is left to create_chat.
Result<chat::ChatMeta> complete_chat_meta(app::App& app, chat::ChatMeta meta) {
  // The first eight characters of a UUID are its first hex group, so an id looks like
  // chat-1b4e28ba.
  if (meta.id.empty()) meta.id = "chat-" + random_uuid().substr(0, 8);
  if (meta.created_at == 0) meta.created_at = app.clock.wall_seconds();
  if (meta.kind == "dm") {
    meta.title.reset();
    if (meta.bot_ids.size() > 1) meta.bot_ids.resize(1);
  } else {
    meta.kind = "group";
    if (meta.bot_ids.size() > max_group_bots) meta.bot_ids.resize(max_group_bots);
  }
  if (meta.bot_ids.empty()) return fail(std::string(chat_needs_bot_text));
  // Runs after the bot list was cut, so an owner that fell off the end is replaced too: a dm asked
  // for with bots a and b and owner b keeps only a, and a becomes the owner.
  if (!meta.owner_bot_id || std::find(meta.bot_ids.begin(), meta.bot_ids.end(), *meta.owner_bot_id) == meta.bot_ids.end()) {
    meta.owner_bot_id = meta.bot_ids.front();
  }
  return meta;
}

// Takes the first match in list order. A dm holding more than one bot doesn't count as the direct
// chat of either.
const chat::Chat* find_direct_chat_in(const RosterState& state, std::string_view bot_id) {
  for (const auto& chat : state.chats) {
    if (chat.meta.kind == "dm" && chat.meta.bot_ids.size() == 1 && chat.meta.bot_ids.front() == bot_id) return &chat;
  }
  return nullptr;
}

// Asking for an id that is already held gives back the stored chat as it is: the requested meta is
// dropped and nothing is committed. Otherwise the new chat goes to the front of the list, and is
// returned only once the commit succeeded.
Result<chat::Chat> create_chat(app::App& app, chat::ChatMeta requested) {
  chat::ChatMeta meta = ZELTO_TRY(complete_chat_meta(app, std::move(requested)));
  const std::optional<std::string> unknown = app.roster.state.with_lock([&](RosterState& s) -> std::optional<std::string> {
    for (const auto& id : meta.bot_ids) {
      if (!has_bot(s, id)) return id;
    }
    return std::nullopt;
  });
  if (unknown) return fail("Unknown bot " + *unknown);
  std::optional<chat::Chat> existing;
  chat::Chat made{meta, 0, std::nullopt, {}};
  RosterEdit edit(app);
  app.roster.state.with_lock([&](RosterState& s) {
    // The id is looked up under the same lock that inserts, so two requests with one id can't both
    // add a chat.
    if (const chat::Chat* chat = find_chat_in(s, meta.id)) {
      existing = *chat;
      return;
    }
    s.chats.insert(s.chats.begin(), made);
  });
  if (existing) return std::move(*existing);
  ZELTO_TRY_STATUS(edit.commit());
  return made;
}

// `chat_id` matters only when a chat has to be made; a direct chat already there is returned under
// its own id. Without one, the empty id makes complete_chat_meta generate it.
Result<chat::Chat> ensure_direct_chat(app::App& app, std::string_view bot_id, std::optional<std::string> chat_id) {
  std::optional<chat::Chat> found = app.roster.state.with_lock([&](const RosterState& s) -> std::optional<chat::Chat> {
    const chat::Chat* chat = find_direct_chat_in(s, bot_id);
    return chat ? std::optional(*chat) : std::nullopt;
  });
  if (found) return std::move(*found);
  chat::ChatMeta meta;
  meta.id = chat_id.value_or("");
  meta.kind = "dm";
  meta.bot_ids = {std::string(bot_id)};
  meta.owner_bot_id = std::string(bot_id);
  return create_chat(app, std::move(meta));
}

// An empty `title` removes the name, after which join_names falls back to the bots' names. Both
// refusals leave the chat untouched and skip the commit.
Status rename_chat(app::App& app, std::string_view chat_id, std::optional<std::string> title) {
  RosterEdit edit(app);
  std::optional<std::string_view> refusal = app.roster.state.with_lock([&](RosterState& s) -> std::optional<std::string_view> {
    chat::Chat* chat = find_chat_in(s, chat_id);
    if (chat == nullptr) return unknown_chat_text;
    if (chat->meta.kind != "group") return only_groups_renamed_text;
    chat->meta.title = std::move(title);
    return std::nullopt;
  });
  if (refusal) return fail(std::string(*refusal));
  return edit.commit();
}

// With no value given the pin is toggled, read and written under one lock.
Status pin_chat(app::App& app, std::string_view chat_id, std::optional<bool> pinned) {
  return edit_chat(app, chat_id, [&](chat::ChatMeta& meta) { meta.is_pinned = pinned.value_or(!meta.is_pinned); });
}

// A chat that isn't a group, a full group and a bot already in it are left as they are without an
// error; the caller sees only the commit's status.
Status add_chat_bot(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  return edit_chat(app, chat_id, [&](chat::ChatMeta& meta) {
    auto& ids = meta.bot_ids;
    if (meta.kind != "group" || ids.size() >= max_group_bots) return;
    if (std::find(ids.begin(), ids.end(), bot_id) != ids.end()) return;
    ids.emplace_back(bot_id);
  });
}

// The last bot of a group stays, and a dm keeps its bot; neither case is reported as an error.
Status remove_chat_bot(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  return edit_chat(app, chat_id, [&](chat::ChatMeta& meta) {
    if (meta.kind != "group" || meta.bot_ids.size() <= 1) return;
    std::erase(meta.bot_ids, bot_id);
    // When the owner leaves, the first bot remaining takes over: with bots a, b, c and owner a,
    // removing a makes b the owner. The list can be empty here only if all its entries named the
    // removed bot.
    if (meta.owner_bot_id == bot_id) {
      meta.owner_bot_id = meta.bot_ids.empty() ? std::nullopt : std::optional(meta.bot_ids.front());
    }
  });
}

Status set_chat_owner(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  return edit_chat(app, chat_id, [&](chat::ChatMeta& meta) { meta.owner_bot_id = std::string(bot_id); });
}

// Unlike add_chat_bot it looks at neither the kind nor max_group_bots; it only avoids adding the
// bot twice. A dm that gains a second bot this way is no longer found by find_direct_chat_in.
Status add_bot_to_chat(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  return edit_chat(app, chat_id, [&](chat::ChatMeta& meta) {
    if (std::find(meta.bot_ids.begin(), meta.bot_ids.end(), bot_id) == meta.bot_ids.end()) {
      meta.bot_ids.emplace_back(bot_id);
    }
  });
}

// Adds each chat's group name to state.group_deletes once, so deleting the same chat again queues
// no duplicate. The caller holds the state lock and saves the list.
void schedule_group_deletion(RosterState& state, std::span<const std::string> chat_ids) {
  for (const auto& id : chat_ids) {
    std::string group = store::chat_group_name(id);
    if (std::find(state.group_deletes.begin(), state.group_deletes.end(), group) == state.group_deletes.end()) {
      state.group_deletes.push_back(std::move(group));
    }
  }
}

// An id the roster doesn't hold is not refused: its group deletion and its removal are still
// recorded and saved. When the save fails, neither the removed event nor the stopping of command
// runs follows.
Status delete_chat(app::App& app, std::string_view chat_id) {
  (void)jobs::cancel_chat_jobs(app, chat_id);
  const std::vector<std::string> ids{std::string(chat_id)};
  {
    // The inner block ends this edit before the command runs are stopped, so that call is made
    // without the edit open.
    RosterEdit edit(app);
    const double now = app.clock.wall_seconds();
    app.roster.state.with_lock([&](RosterState& s) {
      std::erase_if(s.chats, [&](const chat::Chat& chat) { return chat.meta.id == chat_id; });
      schedule_group_deletion(s, ids);
      // A change of the chat made before now, listed again by the relay,
      // must not bring it back.
      remember_chat_deletions(s, ids, now);
    });
    const store::RosterState copy = edit.copy_to_save();
    Status saved = store::save_roster_dropping_chats(app.store, copy, ids);
    if (!saved.ok()) {
      log::error("zelto::app", deleting_chat_state_text, {{"error", saved.error()}, {"chat_id", chat_id}});
      return edit.check_saved(std::move(saved));
    }
    broadcast_event(app, roster::ChatRemovedEvent{{std::string(chat_id)}});
    edit.announce();
  }
  command_runs::stop_runs_of_deleted_chat_or_bot(app);
  return ok_status();
}

// An unknown chat and one with nothing unread both return ok at once, with no save, event or op.
// Otherwise the op is queued only after the save succeeded, so a failed save is never published.
Status mark_chat_read(app::App& app, std::string_view chat_id, bool publish) {
  const std::optional<std::uint32_t> cleared = app.roster.state.with_lock([&](RosterState& s) -> std::optional<std::uint32_t> {
    chat::Chat* chat = find_chat_in(s, chat_id);
    if (chat == nullptr || chat->unread_count == 0) return std::nullopt;
    // The old count is kept for the way back: if 5 were cleared and the save fails, 5 returns, but
    // a count that has since risen from 0 to 1 stays 1.
    return std::exchange(chat->unread_count, 0);
  });
  if (!cleared) return ok_status();
  if (Status saved = save_state_unless_muted(app); !saved.ok()) {
    // Back to the count the store still holds, unless a message moved it.
    app.roster.state.with_lock([&](RosterState& s) {
      chat::Chat* chat = find_chat_in(s, chat_id);
      if (chat != nullptr && chat->unread_count == 0) chat->unread_count = *cleared;
    });
    return saved;
  }
  announce_roster_changed(app);
  if (publish) publish_chat_op(app, chat::ClearUnreadOp{std::string(chat_id)});
  return ok_status();
}

void set_watched_chat(app::App& app, std::optional<std::string> chat_id) {
  app.roster.watched_chat.with_lock([&](std::optional<std::string>& watched) { watched = std::move(chat_id); });
}

// While no chat is watched this is false for every id, an empty one included, since an empty
// optional equals no value.
bool is_chat_watched(app::App& app, std::string_view chat_id) {
  return app.roster.watched_chat.with_lock([&](const std::optional<std::string>& watched) { return watched == chat_id; });
}

namespace {

// Changes the chat's usage in place with `change` and stores that chat's
// row alone: a turn records its usage at every reply, and a whole-roster
// save each time grows with everything the roster holds.
// The edit lock keeps two of them, and an edit's save, from passing each
// other between the copy and the write. A turn's usage has no caller to
// fail: memory keeps it, and the next save that succeeds stores it (the
// failure is logged).
template <class Change>
void record_chat_usage(app::App& app, std::string_view chat_id, Change change) {
  std::optional<chat::Chat> changed;
  {
    const std::lock_guard edit(app.roster.edit_lock);
    // The whole chat is copied under the state lock and the row is written from that copy, so the
    // state isn't locked during the store write.
    changed = app.roster.state.with_lock([&](RosterState& s) -> std::optional<chat::Chat> {
      chat::Chat* chat = find_chat_in(s, chat_id);
      if (chat == nullptr) return std::nullopt;
      change(chat->usage);
      return *chat;
    });
    if (!changed) return;
    // While the relay link is muted the row isn't written, but the change stays in memory and the
    // event below still goes out.
    if (!app.relay_link.muted.load()) {
      if (const Status saved = store::update_chat_row(app.store, *changed); !saved.ok()) {
        log::error("zelto::app", roster::saving_state_text, {{"error", saved.error()}});
      }
    }
  }
  // Sent after the edit lock is released, and also when the row could not be stored. The usage is
  // dereferenced unchecked, so every `change` passed in has to leave it set.
  broadcast_event(app, roster::ChatUsageEvent{{std::string(chat_id), std::move(*changed->usage)}});
}

}  // namespace

void set_chat_usage(app::App& app, std::string_view chat_id, std::string_view model_id, const chat::TurnUsage& usage,
                    std::uint64_t context_window) {
  const double now = app.clock.wall_seconds();
  record_chat_usage(app, chat_id, [&](std::optional<chat::ChatUsage>& account) {
    (void)chat::record_turn_usage(account, usage, context_window, model_id, now);
  });
}

// Adds one reply's tokens and cost to the chat's running totals, starting an account if there is
// none. It sets no model or context window, which set_chat_usage passes on.
void add_script_usage(app::App& app, std::string_view chat_id, const agent::AssistantMessage& reply) {
  const agent::Usage& usage = reply.usage;
  const double now = app.clock.wall_seconds();
  record_chat_usage(app, chat_id, [&](std::optional<chat::ChatUsage>& held) {
    chat::ChatUsage& account = held ? *held : held.emplace();
    // The input total counts cached tokens as well: input 100, cache read 900 and cache write 50
    // add 1050 to it. The 900 also go to cache_read_tokens, which is thus a part of the input
    // total and not an addition to it.
    const std::uint64_t prompt =
        chat::add_saturating(chat::add_saturating(usage.input, usage.cache_read), usage.cache_write);
    account.input_tokens = chat::add_saturating(account.input_tokens, prompt);
    account.output_tokens = chat::add_saturating(account.output_tokens, usage.output);
    account.cache_read_tokens = chat::add_saturating(account.cache_read_tokens, usage.cache_read);
    // A cost that is infinite or not a number, or that would make the sum so, is skipped. Once
    // added it would spoil every later total; the tokens of that reply still count.
    if (const double cost = account.cost_usd + usage.cost.total; std::isfinite(usage.cost.total) && std::isfinite(cost)) {
      account.cost_usd = cost;
    }
    account.updated_at = now;
  });
}

// An unknown chat is passed over silently and causes no save.
void set_chat_compaction(app::App& app, std::string_view chat_id, std::string_view bot_id,
                         std::optional<chat::Compaction> compaction) {
  const bool found = app.roster.state.with_lock([&](RosterState& s) {
    chat::Chat* chat = find_chat_in(s, chat_id);
    if (chat == nullptr) return false;
    chat::replace_compaction(*chat, bot_id, std::move(compaction));
    return true;
  });
  // As usage: kept in memory, stored by the next save that succeeds.
  if (found) (void)save_state_unless_muted(app);
}

// A group's title wins when something is left of it after trimming; a title of white space alone
// counts as none. Otherwise the bots' display names are joined in list order, as in "Ada, Bo", and
// a chat without bots gives an empty string.
std::string join_names(app::App& app, const chat::Chat& chat) {
  if (chat.meta.kind == "group" && chat.meta.title) {
    const std::string_view title = text::trim_unicode(*chat.meta.title);
    if (!title.empty()) return std::string(title);
  }
  std::string names;
  for (const auto& id : chat.meta.bot_ids) {
    if (!names.empty()) names += ", ";
    names += jobs::bot_display_name(app, id);
  }
  return names;
}

}  // namespace zelto::roster
