#include "runner/src/sync/chat_blob_application.hpp"

#include <optional>
#include <variant>

#include "runner/src/app/app.hpp"
#include "runner/src/app/chat_messages.hpp"
#include "runner/src/app/chats.hpp"
#include "runner/src/app/roster_changes.hpp"
#include "runner/src/app/turn_runner.hpp"

namespace zelto::sync {
namespace {

// True when the chat was added.
bool add_placeholder_chat(app::App& app, const chat::Message& message) {
  return app.state.with_lock([&](app::RosterState& s) {
    if (app::find_chat_in(s, message.chat_id) != nullptr) return false;
    chat::Chat chat;
    chat.meta.id = message.chat_id;
    chat.meta.kind = "group";
    chat.meta.title = std::string(placeholder_chat_title);
    chat.meta.created_at = message.created_at;
    s.chats.push_back(std::move(chat));
    return true;
  });
}

void apply_upsert(app::App& app, const chat::Message& message) {
  // Only a user's message this Device has not stored yet steers: its
  // edited copies coming later must not reach the turn again.
  const bool steers = std::holds_alternative<chat::YouAuthor>(message.author) &&
                      !app::read_transcript_message(app, message.chat_id, message.id);
  // The chat is saved with the message so a restart does not prune the
  // message as one of no chat; a muted batch saves once at its end.
  if (add_placeholder_chat(app, message)) (void)app::save_state_unless_muted(app);
  if (!app::store_message(app, message, false).ok()) return;
  if (steers) app.turns->steer_running_turn(app, message);
}

}  // namespace

void apply_chat_blob(app::App& app, const chat::ChatBlob& blob) {
  if (const auto* upsert = std::get_if<chat::UpsertOp>(&blob)) {
    apply_upsert(app, upsert->message);
  } else if (const auto* remove = std::get_if<chat::RemoveOp>(&blob)) {
    app::remove_message(app, remove->chat_id, remove->message_id, false);
  } else if (const auto* read = std::get_if<chat::ClearUnreadOp>(&blob)) {
    (void)app::mark_chat_read(app, read->chat_id, false);
  }
}

}  // namespace zelto::sync
