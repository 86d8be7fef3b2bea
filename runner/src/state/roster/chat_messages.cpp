/*
 * Stores, removes, pages and republishes the messages of chats. A write goes through
 * write_messages_together, which holds message_lock while write_message updates the row, the
 * chat's unread count and the queued relay ops in one transaction; announce_message then sends the
 * events, or undo_message puts memory back. Clients get messages shortened by message_for_clients,
 * while the store and the relay ops keep them whole. chat_op_entry seals an op for the outbox, and
 * reupload_chats uses it to send the chats again from the stored rows.
 */
#include "runner/src/state/roster/chat_messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/src/base/log.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/json/record.hpp"
#include "base/src/text/byte_size.hpp"
#include "base/src/text/utf8.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/relay_link/attachment_uploads.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/data_folder/finite_json.hpp"
#include "runner/src/state/data_folder/safe_file_key.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/store/begun_turns.hpp"
#include "runner/src/state/store/local_failure.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/store/tables.hpp"
#include "runner/src/state/records/chat/command_run.hpp"
#include "runner/src/state/records/chat/notice_body.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"

namespace zelto::roster {
namespace {

bool is_bot_author(const chat::Message& message) { return std::holds_alternative<chat::BotAuthor>(message.author); }

// Null for an author that is not a bot; otherwise the pointer leads into the message and lives no
// longer than it.
const std::string* bot_author_id(const chat::Message& message) {
  const auto* bot = std::get_if<chat::BotAuthor>(&message.author);
  return bot ? &bot->bot_id : nullptr;
}

// Clears the activity of this chat's and bot's turns running here after
// the bot's new message; announces only a change.
void clear_turn_activity(app::App& app, const chat::Message& message) {
  // The message must have a bot author, since bot_id is dereferenced below unchecked;
  // announce_message tests that before it calls.
  const std::string* bot_id = bot_author_id(message);
  const bool changed = app.jobs.running_turns.with_lock([&](std::map<std::string, jobs::RunningTurn>& turns) {
    bool any = false;
    for (auto& [job_id, turn] : turns) {
      if (turn.chat_id != message.chat_id || turn.bot_id != *bot_id || turn.runner_id) continue;
      if (!turn.activity) continue;
      turn.activity.reset();
      any = true;
    }
    return any;
  });
  // Publishing and broadcasting wait until the running_turns lock is released, and are skipped
  // when no activity was cleared.
  if (!changed) return;
  relay_link::publish_machine_blob(app);
  app.roster.views->broadcast_running_turns(app);
}

}  // namespace

bool has_history_mark(app::App& app, std::string_view chat_id) {
  // A failed read counts as no mark.
  auto mark = store::read_history_cursor(app.store, chat_id);
  return mark.ok() && mark->has_value();
}

// Decides from the message's present content, so an update can turn a message into an unread one:
// a bot's text counts once it is complete or failed, not before. A permission request counts while
// it is pending and a tool run while it is asking, so answering either ends that. write_message
// compares the old and new answers for this reason.
bool counts_as_unread(const chat::Message& message) {
  if (!is_bot_author(message)) return false;
  if (std::holds_alternative<chat::TextBody>(message.body)) {
    return std::holds_alternative<chat::CompleteState>(message.state) ||
           std::holds_alternative<chat::FailedState>(message.state);
  }
  if (const auto* permission = std::get_if<chat::PermissionBody>(&message.body)) {
    return std::holds_alternative<chat::CompleteState>(message.state) && permission->decision == "pending";
  }
  if (const auto* tool = std::get_if<chat::ToolBody>(&message.body)) {
    return tool->run && tool->run->state == chat::run_state::asking;
  }
  return false;
}

// Takes a copy, so the caller's message keeps its full content. Tool arguments and results and
// permission arguments are left out, and long text is cut.
chat::Message message_for_clients(chat::Message message) {
  if (auto* tool = std::get_if<chat::ToolBody>(&message.body)) {
    tool->arguments = json::Value();
    tool->result.reset();
    // The prefix is shorter than the text only when there are more characters than the limit, so
    // detail that fits is left as it is.
    if (text::utf8_prefix_length(tool->detail, client_detail_chars) < tool->detail.size()) {
      tool->detail = text::truncate_chars(tool->detail, client_detail_chars);
    }
  } else if (auto* permission = std::get_if<chat::PermissionBody>(&message.body)) {
    // The command has to be copied out here, before the arguments it sits in are cleared below.
    if (permission->plugin_id == "computer" && permission->arguments.is_object()) {
      const json::Value* command = permission->arguments.as_object().find("command");
      if (command != nullptr && command->is_string()) {
        permission->command = text::truncate_chars(command->as_string(), client_command_chars);
      }
    }
    permission->arguments = json::Value();
  } else if (auto* text = std::get_if<chat::TextBody>(&message.body); text && text->text.size() > client_text_bytes) {
    // Measured before the cut, because the note tells the reader the full size. The limit is in
    // bytes while the cut falls between characters, and the note is added on top, so the result
    // can be a little longer than client_text_bytes.
    const std::size_t whole = text->text.size();
    text->text.resize(text::utf8_prefix_within(text->text, client_text_bytes).size());
    text->text += fmt::format(client_text_cut_note, text::format_byte_size(whole));
  }
  return message;
}

namespace {

// What one message's write found and did, for the events after the commit
// or the undoing after a failure.
struct StoredMessage {
  bool changed = false;
  bool refused = false;  // older than what is held of it: nothing written
  bool is_new = false;
  bool new_in_chat = true;                  // no row of this id in this chat before
  std::optional<std::uint32_t> count_before;  // set when the unread count changed
  std::uint32_t count_after = 0;
  std::vector<store::OutboxEntry> ops;
};

// The answer can be out of date once the lock is released, so write_message looks the chat up
// again.
bool is_chat_known(app::App& app, std::string_view chat_id) {
  return app.roster.state.with_lock([&](const RosterState& s) {
    return std::any_of(s.chats.begin(), s.chats.end(), [&](const chat::Chat& c) { return c.meta.id == chat_id; });
  });
}

// The row, the chat's new unread count and the ops the change brings,
// inside the caller's write transaction.
Status write_message(app::App& app, sqlite::Connection& connection, const chat::Message& message,
                     store::ChangeStamp stamp, bool publish, bool watched, StoredMessage& stored) {
  const store::MessageUpsert upsert = ZELTO_TRY(store::upsert_message_row(connection, message, stamp));
  stored.refused = upsert.refused;
  // Set before the early return below, so that an unchanged message reports it correctly too. A
  // row of the same id held by another chat still counts as new in this one.
  stored.new_in_chat = !upsert.refused && (!upsert.previous || upsert.previous->chat_id != message.chat_id);
  if (!upsert.changed) return ok_status();
  stored.is_new = !upsert.previous.has_value();
  const bool previously_unread = upsert.previous && counts_as_unread(*upsert.previous);
  // Only the step from not unread to unread raises the count. A text that goes from streaming to
  // complete adds one, and a later edit of the complete text adds nothing.
  const bool newly_unread = !previously_unread && counts_as_unread(message);
  // The chat, copied with its place in the list when its count changed.
  std::optional<std::pair<chat::Chat, std::size_t>> recounted;
  const bool found = app.roster.state.with_lock([&](RosterState& s) {
    chat::Chat* chat = find_chat_in(s, message.chat_id);
    if (chat == nullptr) return false;
    const std::uint32_t before = chat->unread_count;
    // Held at the largest value, where one more would wrap round to zero.
    if (newly_unread && !watched && chat->unread_count < UINT32_MAX) ++chat->unread_count;
    // The user's own new message marks the chat as read: a count of 3 becomes 0, noted as
    // count_before 3 and count_after 0.
    if (stored.is_new && std::holds_alternative<chat::YouAuthor>(message.author)) chat->unread_count = 0;
    if (chat->unread_count != before) {
      stored.count_before = before;
      stored.count_after = chat->unread_count;
      // The distance from the start of the list is the chat's position, which its row stores. Both
      // are copied under the lock, so the database write below does not hold it.
      recounted.emplace(*chat, static_cast<std::size_t>(chat - s.chats.data()));
    }
    return true;
  });
  // The chat was deleted meanwhile: its rows went with it, so this one
  // goes too.
  if (!found) {
    // stored.changed is still false here, so no event goes out for this message.
    ZELTO_TRY(store::delete_message_row(connection, message.chat_id, message.id));
    return ok_status();
  }
  stored.changed = true;
  if (recounted) {
    // One chat's row is written, in the message's own transaction, so the saved count cannot part
    // from the saved messages.
    const std::vector<store::JsonRow> row = store::chat_rows(std::span(&recounted->first, 1));
    ZELTO_TRY_STATUS(store::upsert_json_row(connection, store::Table::chats, row.front(),
                                            static_cast<std::int64_t>(recounted->second)));
  }
  if (publish) {
    if (auto op = chat_op_entry(app, chat::UpsertOp{message, upsert.stamp})) stored.ops.push_back(std::move(*op));
  }
  // The chat is being watched here, so its count was not raised above; the op lets the other
  // Devices clear theirs. It does not depend on publish, so a received message brings it too.
  if (newly_unread && watched) {
    if (auto op = chat_op_entry(app, chat::ClearUnreadOp{message.chat_id})) stored.ops.push_back(std::move(*op));
  }
  if (stored.ops.empty()) return ok_status();
  // The ids are noted in memory before the transaction commits, which is why undo_message has to
  // take them out again.
  app.roster.state.with_lock([&](RosterState& s) {
    for (const store::OutboxEntry& op : stored.ops) relay_link::remember_applied_blob(s, op.id);
  });
  // Queued in the same transaction as the row, so a stored change and its ops are kept together or
  // lost together.
  return store::write_outbox_rows(connection, stored.ops);
}

// Puts back what write_message changed in memory when its transaction
// did not commit.
void undo_message(app::App& app, const chat::Message& message, const StoredMessage& stored) {
  app.roster.state.with_lock([&](RosterState& s) {
    for (const store::OutboxEntry& op : stored.ops) std::erase(s.applied_blobs, op.id);
    chat::Chat* chat = stored.count_before ? find_chat_in(s, message.chat_id) : nullptr;
    // Restored only while the count is still what this write left. If something else has changed
    // it since, that newer value stays.
    if (chat != nullptr && chat->unread_count == stored.count_after) chat->unread_count = *stored.count_before;
  });
}

// The events of a committed write.
void announce_message(app::App& app, const chat::Message& message, const StoredMessage& stored) {
  // Also covers a refused message, an unchanged one and one whose chat was unknown or deleted:
  // they get no events.
  if (!stored.changed) return;
  if (!stored.ops.empty()) app.sync_wake.notify_waiters();
  chat::MessageEventData data{message.chat_id, message_for_clients(message)};
  if (stored.is_new) {
    broadcast_event(app, roster::MessageAddedEvent{std::move(data)});
  } else {
    broadcast_event(app, roster::MessageUpdatedEvent{std::move(data)});
  }
  if (stored.count_before) announce_roster_changed(app);
  // Only a new message clears the activity; updates to a bot's message leave it.
  if (stored.is_new && is_bot_author(message)) clear_turn_activity(app, message);
}

// A message to store, with the stamp of its change.
struct MessageChange {
  const chat::Message* message;
  store::ChangeStamp stamp;
};

// Writes the messages of known chats in one transaction, with the end of
// the note of the turn `ended_turn` names; on its failure every in-memory
// change is put back and the error returned.
Status write_messages_together(app::App& app, std::span<const MessageChange> changes, bool publish,
                               std::vector<StoredMessage>& stored, std::string_view ended_turn = {}) {
  // Held from the checks through the commit to the events, so events go out in the order of the
  // writes. Code called from here must not take message_lock again.
  std::lock_guard message_guard(app.roster.message_lock);
  std::vector<bool> known(changes.size());
  std::vector<bool> watched(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    known[i] = is_chat_known(app, changes[i].message->chat_id);
    if (known[i]) watched[i] = is_chat_watched(app, changes[i].message->chat_id);
  }
  stored.assign(changes.size(), StoredMessage{});
  Status written = app.store.write_transaction([&](sqlite::Connection& connection) -> Status {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      // A message of an unknown chat is passed over without an error and keeps the default
      // StoredMessage, where new_in_chat is true.
      if (!known[i]) continue;
      ZELTO_TRY_STATUS(
          write_message(app, connection, *changes[i].message, changes[i].stamp, publish, watched[i], stored[i]));
    }
    // Forgotten in the transaction that stores the turn's last message, so the note cannot go
    // while the message is lost.
    if (!ended_turn.empty()) return store::forget_begun_turn(connection, ended_turn);
    return ok_status();
  });
  // Two messages that take a count from 2 to 3 to 4 are undone as 4 to 3, then 3 to 2. The other
  // way round, the first would find 4 where it left 3, do nothing, and the count would end at 3.
  // Messages the transaction did not reach have nothing noted, so undoing them changes nothing.
  if (!written.ok()) {
    // Latest first, so a count changed twice returns to its first value.
    for (std::size_t i = changes.size(); i-- > 0;) undo_message(app, *changes[i].message, stored[i]);
    return written;
  }
  for (std::size_t i = 0; i < changes.size(); ++i) announce_message(app, *changes[i].message, stored[i]);
  return ok_status();
}

// One message by itself, logged when its write fails.
Status store_one_message(app::App& app, const MessageChange& change, bool publish, StoredMessage& stored,
                         std::string_view ended_turn = {}) {
  // With the chat gone there is nothing to store, but the turn has still ended, so its note is
  // removed.
  if (!is_chat_known(app, change.message->chat_id)) {
    return ended_turn.empty() ? ok_status() : store::forget_begun_turn(app.store, ended_turn);
  }
  std::vector<StoredMessage> written_one;
  Status written = write_messages_together(app, std::span(&change, 1), publish, written_one, ended_turn);
  if (!written.ok()) {
    log::error("zelto::app", storing_message_text, {{"error", written.error()}, {"message_id", change.message->id}});
  } else {
    // Set on success only; after a failure the caller keeps the defaults it passed in.
    stored = written_one.front();
  }
  return written;
}

}  // namespace

Status store_message(app::App& app, const chat::Message& message, bool publish) {
  StoredMessage stored;
  // Stamped with this Device's clock, as a change made here; store_messages passes on the stamp it
  // received instead.
  const MessageChange change{&message, store::ChangeStamp::made_here(app.clock.wall_seconds())};
  return store_one_message(app, change, publish, stored);
}

Status store_turns_last_message(app::App& app, const chat::Message& message, bool publish, std::string_view job_id) {
  StoredMessage stored;
  const MessageChange change{&message, store::ChangeStamp::made_here(app.clock.wall_seconds())};
  return store_one_message(app, change, publish, stored, job_id);
}

// Tries the batch in one transaction first and falls back to single writes. new_in_chat follows
// the order of upserts, and refused holds indexes into it. The messages are stored without being
// published again.
StoredMessages store_messages(app::App& app, std::span<const chat::UpsertOp> upserts) {
  StoredMessages outcome;
  std::vector<MessageChange> changes;
  changes.reserve(upserts.size());
  for (const chat::UpsertOp& upsert : upserts) {
    // Points into upserts, which must outlive the call.
    changes.push_back(MessageChange{&upsert.message, store::ChangeStamp::received(upsert.changed_at)});
  }
  std::vector<StoredMessage> stored;
  if (write_messages_together(app, changes, false, stored).ok()) {
    outcome.new_in_chat.reserve(changes.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      outcome.new_in_chat.push_back(stored[i].new_in_chat);
      if (stored[i].refused) outcome.refused.push_back(i);
    }
    return outcome;
  }
  // One message the store refuses must not keep the others out: each goes
  // by itself now, its failure logged as a single write's would be.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    StoredMessage one;
    Status written = store_one_message(app, changes[i], false, one);
    // A failure of this kind ends the loop and is handed to the caller. new_in_chat then covers
    // only the messages before it: with five upserts and the third failing so, it has two entries.
    // Other failures cost just their own message, reported as not new.
    if (!written.ok() && store::is_local_store_failure(written.error())) {
      outcome.failure = std::move(written);
      break;
    }
    outcome.new_in_chat.push_back(written.ok() && one.new_in_chat);
    if (one.refused) outcome.refused.push_back(i);
  }
  return outcome;
}

namespace {

Result<store::MessageRemoval> remove_stamped(app::App& app, std::string_view chat_id, std::string_view message_id,
                                             store::ChangeStamp stamp) {
  // Taken for removals as for writes, so a message's added and removed events cannot change
  // places.
  std::lock_guard message_guard(app.roster.message_lock);
  auto removal = store::remove_message_row(app.store, chat_id, message_id, stamp, app.clock.wall_seconds());
  if (!removal.ok()) {
    log::error("zelto::app", removing_message_text,
               {{"error", removal.error()}, {"chat_id", chat_id}, {"message_id", message_id}});
    return fail(removal.error());
  }
  // No event is sent when no row was deleted, for example for an id the chat does not hold.
  if (removal->deleted) {
    broadcast_event(app, roster::MessageRemovedEvent{{std::string(chat_id), std::string(message_id)}});
  }
  return removal;
}

}  // namespace

Status remove_message(app::App& app, std::string_view chat_id, std::string_view message_id, bool publish) {
  const auto removal = remove_stamped(app, chat_id, message_id, store::ChangeStamp::made_here(app.clock.wall_seconds()));
  if (!removal.ok()) return fail(removal.error());
  // Runs after remove_stamped has released message_lock. The op carries the time the store
  // recorded for the removal.
  if (publish && removal->deleted) {
    publish_chat_op(app, chat::RemoveOp{std::string(chat_id), std::string(message_id), removal->at});
  }
  return ok_status();
}

Result<bool> apply_message_removal(app::App& app, const chat::RemoveOp& op) {
  const auto removal = remove_stamped(app, op.chat_id, op.message_id, store::ChangeStamp::received(op.changed_at));
  if (!removal.ok()) return fail(removal.error());
  // True tells the caller that the store refused the removal; a failed write is an error instead.
  return removal->refused;
}

// Reads up to limit messages and keeps the newest that fit the budget. byte_budget is reduced for
// the caller, so several pages can share one allowance. With 100 bytes and sizes 60, 30 and 20
// from the newest back, 60 leaves 40, 30 leaves 10, and 20 no longer fits: two messages are
// returned and has_more is true.
MessagesPage page_messages(app::App& app, std::string_view chat_id, std::optional<std::string_view> before,
                           std::uint64_t limit, std::size_t& byte_budget) {
  auto page = store::read_messages_before(app.store, chat_id, before, limit);
  if (!page.ok()) {
    log::error("zelto::app", paging_transcript_text, {{"error", page.error()}, {"chat_id", chat_id}});
    return {};
  }
  MessagesPage result;
  std::vector<chat::Message>& read = page->messages;
  // From the newest back, as many as the budget holds.
  std::size_t first = read.size();
  std::string json;
  while (first > 0) {
    // Shortened before it is measured, so the budget counts what clients receive.
    read[first - 1] = message_for_clients(std::move(read[first - 1]));
    json.clear();
    chat::write_message_json(json, read[first - 1]);
    // The newest message goes in even when alone it passes what is left,
    // so a page never stalls on it; only a spent budget gives none.
    const bool newest = first == read.size() && byte_budget > 0;
    if (json.size() > byte_budget && !newest) break;
    // Capped at what is left, since the newest message may be larger and the unsigned budget would
    // wrap. A newest message of 150 bytes takes a budget of 100 to 0, and the one before it is
    // then left out.
    byte_budget -= std::min(json.size(), byte_budget);
    --first;
  }
  result.messages.assign(std::make_move_iterator(read.begin() + static_cast<std::ptrdiff_t>(first)),
                         std::make_move_iterator(read.end()));
  // There is more when the budget cut this page, when the store holds earlier rows, or when the
  // chat has a history mark.
  result.has_more = first > 0 || page->has_more || roster::has_history_mark(app, chat_id);
  return result;
}

MessagesPage page_messages(app::App& app, std::string_view chat_id, std::optional<std::string_view> before,
                           std::uint64_t limit) {
  std::size_t budget = max_page_bytes;
  return page_messages(app, chat_id, before, limit, budget);
}

json::Value chat_view(app::App& app, const chat::Chat& chat) {
  // A full allowance for this one chat; a caller that puts several chats in one answer passes its
  // own budget instead.
  std::size_t budget = max_page_bytes;
  return chat_view(app, chat, budget);
}

json::Value chat_view(app::App& app, const chat::Chat& chat, std::size_t& byte_budget) {
  json::Value view = chat::write_chat_view_value(chat::ChatView{chat.meta, chat.unread_count, chat.usage});
  MessagesPage page = page_messages(app, chat.meta.id, std::nullopt, chat_view_page, byte_budget);
  json::Array messages;
  messages.reserve(page.messages.size());
  for (const auto& message : page.messages) messages.push_back(json::to_value(message));
  view.as_object().set("messages", std::move(messages));
  view.as_object().set("has_more", page.has_more);
  return view;
}

std::optional<chat::Message> read_transcript_message(app::App& app, std::string_view chat_id,
                                                     std::string_view message_id) {
  auto found = store::read_message_row(app.store, chat_id, message_id);
  // A failed read is logged and then looks the same to the caller as a missing message.
  if (!found.ok()) {
    log::error("zelto::app", reading_message_text,
               {{"error", found.error()}, {"chat_id", chat_id}, {"message_id", message_id}});
    return std::nullopt;
  }
  return std::move(*found);
}

bool promote_steering_message(app::App& app, std::string_view chat_id, std::string_view message_id,
                              double sorts_after) {
  std::optional<chat::Message> message = read_transcript_message(app, chat_id, message_id);
  // A message is promoted once; a second call changes nothing and returns false.
  if (!message || message->promoted_at) return false;
  const double now = app.clock.wall_seconds();
  // Kept later than sorts_after even when the clock is not: with sorts_after 100.0 and a clock at
  // 99.5 it becomes 100.001. The change is stamped with the same time, so the stamp can run ahead
  // of the clock.
  message->promoted_at = now > sorts_after ? now : sorts_after + 0.001;
  // Goes straight to the row, past write_message, so this function changes no unread count and
  // sends no message event itself.
  auto written = store::upsert_message_row(app.store, *message, store::ChangeStamp::made_here(*message->promoted_at));
  if (!written.ok()) {
    log::error("zelto::app", promoting_message_text,
               {{"error", written.error()}, {"chat_id", chat_id}, {"message_id", message_id}});
    return false;
  }
  publish_chat_op(app, chat::UpsertOp{std::move(*message), written->stamp});
  return true;
}

void requeue_attachment(app::App& app, const std::optional<std::string>& chat_id, const chat::Attachment& attachment) {
  auto path = relay_link::attachment_file_path(app.home, attachment.id);
  if (!path.ok()) return;
  std::error_code error;
  // symlink_status does not follow links, so a link is passed over like a missing file or a
  // folder. The error argument keeps a failing check from throwing.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, error))) return;
  if (Status queued = relay_link::upload_attachment(app, chat_id, attachment.id); !queued.ok()) {
    log::warn("zelto::app", requeueing_attachment_text, {{"error", queued.error()}, {"name", attachment.name}});
  }
}

void reupload_chats(app::App& app) {
  struct ChatCount {
    std::string id;
    std::uint32_t unread = 0;
  };
  std::vector<chat::Attachment> avatars;
  std::vector<ChatCount> chats;
  // Ids and counts are copied so that the long work below does not hold the state lock.
  app.roster.state.with_lock([&](const RosterState& s) {
    for (const auto& bot : s.bots) {
      if (bot.avatar) avatars.push_back(*bot.avatar);
    }
    for (const auto& chat : s.chats) chats.push_back({chat.meta.id, chat.unread_count});
  });
  // Avatars belong to no chat, hence no chat id.
  for (const auto& avatar : avatars) requeue_attachment(app, std::nullopt, avatar);
  for (const auto& chat : chats) {
    // Taken anew for each chat, so other writes wait for one chat at most. It covers dropping,
    // reading and queueing, so a message stored through write_messages_together cannot slip in
    // between and lose its op.
    std::lock_guard message_guard(app.roster.message_lock);
    // The copies queued below replace what was waiting for this chat. If dropping fails, the chat
    // is skipped rather than queued twice.
    if (Status dropped = store::drop_outbox_group(app.store, store::chat_group_name(chat.id)); !dropped.ok()) {
      log::error("zelto::app", dropping_queued_chat_text, {{"error", dropped.error()}, {"chat_id", chat.id}});
      continue;
    }
    auto messages = store::read_chat_messages(app.store, chat.id);
    // A copy carries the stamp of the change it copies, so it is no newer.
    auto stamps = messages.ok() ? store::read_chat_stamps(app.store, chat.id)
                                : Result<std::map<std::string, double>>(fail(messages.error()));
    if (!stamps.ok()) {
      log::error("zelto::app", reading_chat_again_text, {{"error", stamps.error()}, {"chat_id", chat.id}});
      continue;
    }
    // The message before which the other Devices clear their count, so that
    // the unread ones after it bring them to this count.
    std::size_t cut = messages->size();
    if (chat.unread != 0) {
      cut = 0;
      std::uint32_t counted = 0;
      for (std::size_t i = messages->size(); i-- > 0;) {
        if (counts_as_unread((*messages)[i]) && ++counted == chat.unread) {
          cut = i;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < messages->size(); ++i) {
      const chat::Message& message = (*messages)[i];
      if (i == cut) publish_chat_op(app, chat::ClearUnreadOp{chat.id});
      if (const auto* text = std::get_if<chat::TextBody>(&message.body)) {
        // Files are queued ahead of the message that names them.
        for (const auto& attachment : text->attachments) requeue_attachment(app, chat.id, attachment);
      }
      // A message without a stored stamp is sent without one.
      const auto stamp = stamps->find(message.id);
      publish_chat_op(app, chat::UpsertOp{message, stamp != stamps->end() ? std::optional(stamp->second) : std::nullopt},
                      UpsertUpload::copy_again);
    }
    // Covers a cut at the end, which the loop does not reach, and an empty chat. Either way one
    // clear goes out per chat.
    if (cut == messages->size()) publish_chat_op(app, chat::ClearUnreadOp{chat.id});
  }
}

// Builds the sealed outbox row for an op without queueing it, so write_message can add it to its
// own transaction. Without an account key there is nothing to seal with and none is returned,
// without a log line; failures to write or seal the JSON are logged.
std::optional<store::OutboxEntry> chat_op_entry(app::App& app, const chat::ChatBlob& op, UpsertUpload upload) {
  const auto key = identity::load_account_key(app);
  if (!key) return std::nullopt;
  Result<std::string> text = data_folder::finite_json(op);
  if (!text.ok()) {
    log::error("zelto::app", encrypting_chat_op_text, {{"error", text.error()}});
    return std::nullopt;
  }
  auto sealed = identity::sealer(app).seal_envelope(*key, "chat", *text);
  if (!sealed.ok()) {
    log::error("zelto::app", encrypting_chat_op_text, {{"error", sealed.error()}});
    return std::nullopt;
  }
  store::OutboxEntry entry;
  entry.id = random_uuid();
  entry.kind = "chat";
  entry.ciphertext = std::move(*sealed);
  // An upsert and a removal of one message get the same slot name, made from the message id. Other
  // ops share one "read-" slot per chat.
  if (const auto* upsert = std::get_if<chat::UpsertOp>(&op)) {
    entry.slot_name = data_folder::safe_file_key(upsert->message.id);
    const auto* tool = std::get_if<chat::ToolBody>(&upsert->message.body);
    // True for copies sent again, except for a tool message without a run; an upsert that is not a
    // copy leaves it false.
    entry.slot_keep_first = upload == UpsertUpload::copy_again && !(tool != nullptr && !tool->run);
  } else if (const auto* remove = std::get_if<chat::RemoveOp>(&op)) {
    entry.slot_name = data_folder::safe_file_key(remove->message_id);
  } else {
    entry.slot_name = data_folder::safe_file_key("read-" + chat::chat_blob_chat_id(op));
  }
  // The same group name that reupload_chats drops, so an op queued here is found there.
  entry.group_name = store::chat_group_name(chat::chat_blob_chat_id(op));
  return entry;
}

void publish_chat_op(app::App& app, const chat::ChatBlob& op, UpsertUpload upload) {
  // An op that cannot be sealed is not queued, and the result of queueing is dropped on purpose:
  // the caller learns of neither.
  if (auto entry = chat_op_entry(app, op, upload)) (void)relay_link::enqueue_outbox_entry(app, *entry);
}

void publish_stored_copy(app::App& app, chat::Message copy) {
  // Read before copy is moved into the op below. If the read fails, the op goes out without a
  // stamp.
  const Result<std::optional<double>> stamp = store::read_message_stamp(app.store, copy.id);
  publish_chat_op(app, chat::UpsertOp{std::move(copy), stamp.ok() ? *stamp : std::nullopt});
}

Status post_system_notice(app::App& app, std::string_view chat_id, std::string text) {
  chat::NoticeBody notice;
  notice.text = std::move(text);
  // Published to the other Devices as well. A system author is not a bot, so the notice does not
  // raise the unread count.
  return store_message(app, new_message(std::string(chat_id), chat::SystemAuthor{}, std::move(notice), app.clock), true);
}

}  // namespace zelto::roster
