#include "runner/src/devices/sync/chat_blob_application.hpp"

#include <optional>
#include <variant>
#include <vector>

#include "base/src/base/log.hpp"
#include "runner/src/devices/sync/bad_blob_log.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/jobs/jobs_room.hpp"
#include "runner/src/state/jobs/turn_runner.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_room.hpp"
#include "runner/src/state/store/local_failure.hpp"

namespace zelto::sync {
namespace {

// True when the chat was added.
bool add_placeholder_chat(app::App& app, const chat::Message& message) {
  return roster::room(app).state.with_lock([&](roster::RosterState& s) {
    if (roster::find_chat_in(s, message.chat_id) != nullptr) return false;
    chat::Chat chat;
    chat.meta.id = message.chat_id;
    chat.meta.kind = "group";
    chat.meta.title = std::string(placeholder_chat_title);
    chat.meta.created_at = message.created_at;
    s.chats.push_back(std::move(chat));
    return true;
  });
}

// How many of the messages were stored, from the first, and why the next
// one was not.
AppliedRun apply_upserts(app::App& app, std::span<const chat::UpsertOp> upserts) {
  // The chats are saved before their messages so a restart does not prune
  // a message as one of no chat; a muted batch saves once at its end.
  bool added = false;
  for (const chat::UpsertOp& upsert : upserts) added = add_placeholder_chat(app, upsert.message) || added;
  if (added) (void)roster::save_state_unless_muted(app);
  roster::StoredMessages stored = roster::store_messages(app, upserts);
  for (const std::size_t refused : stored.refused) {
    const chat::Message& message = upserts[refused].message;
    warn_bad_blob(app, older_message_change_text, {{"chat_id", message.chat_id}, {"message_id", message.id}});
  }
  for (std::size_t i = 0; i < stored.new_in_chat.size(); ++i) {
    // Only a user's message this Device had not stored steers: its edited
    // copies coming later must not reach the turn again.
    const chat::Message& message = upserts[i].message;
    const bool steers = std::holds_alternative<chat::YouAuthor>(message.author) && stored.new_in_chat[i];
    if (steers) jobs::room(app).turns->steer_running_turn(app, message);
  }
  return AppliedRun{stored.new_in_chat.size(), std::move(stored.failure)};
}

// A message of a chat deleted here. One made before the deletion is the
// relay listing it again; one made after it was written on a Device that
// had not heard of the deletion yet, which drops the chat, and what it
// wrote, once it does. Neither brings the chat back.
bool is_change_of_deleted_chat(app::App& app, const chat::Message& message) {
  const std::optional<double> deleted_at = roster::room(app).state.with_lock(
      [&](const roster::RosterState& s) { return roster::chat_deleted_at(s, message.chat_id); });
  if (!deleted_at) return false;
  const std::string_view text = message.created_at > *deleted_at ? change_after_chat_deletion_text : change_of_deleted_chat_text;
  warn_bad_blob(app, text, {{"chat_id", message.chat_id}, {"message_id", message.id}});
  return true;
}

// An error that is the change's own (logged where it happened) passes.
Status apply_other_op(app::App& app, const chat::ChatBlob& blob) {
  Status applied;
  if (const auto* remove = std::get_if<chat::RemoveOp>(&blob)) {
    const Result<bool> refused = roster::apply_message_removal(app, *remove);
    if (refused.ok() && *refused) {
      warn_bad_blob(app, older_message_removal_text,
                {{"chat_id", remove->chat_id}, {"message_id", remove->message_id}});
    }
    if (!refused.ok()) applied = fail(refused.error());
  } else if (const auto* read = std::get_if<chat::ClearUnreadOp>(&blob)) {
    applied = roster::mark_chat_read(app, read->chat_id, false);
  }
  if (!applied.ok() && !store::is_local_store_failure(applied.error())) return ok_status();
  return applied;
}

}  // namespace

Status apply_chat_blob(app::App& app, const chat::ChatBlob& blob) {
  return std::move(apply_chat_blobs(app, std::span(&blob, 1)).failure);
}

AppliedRun apply_chat_blobs(app::App& app, std::span<const chat::ChatBlob> blobs) {
  AppliedRun run;
  std::vector<chat::UpsertOp> upserts;
  const auto store_upserts = [&] {
    if (upserts.empty()) return true;
    AppliedRun stored = apply_upserts(app, upserts);
    run.passed += stored.passed;
    run.failure = std::move(stored.failure);
    upserts.clear();
    return run.complete();
  };
  for (const chat::ChatBlob& blob : blobs) {
    const auto* upsert = std::get_if<chat::UpsertOp>(&blob);
    if (upsert != nullptr && !is_change_of_deleted_chat(app, upsert->message)) {
      upserts.push_back(*upsert);
      continue;
    }
    if (upsert != nullptr) {
      // Refused for what it is: it passes, after the upserts before it.
      if (!store_upserts()) return run;
      ++run.passed;
      continue;
    }
    if (!store_upserts()) return run;
    run.failure = apply_other_op(app, blob);
    if (!run.complete()) return run;
    ++run.passed;
  }
  store_upserts();
  return run;
}

}  // namespace zelto::sync
