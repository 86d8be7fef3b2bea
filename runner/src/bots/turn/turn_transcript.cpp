/*
 * Forwards a turn's message operations to the roster's functions for the App passed in each call.
 * The class holds no state of its own, so app_transcript can hand the same object to each caller.
 */
#include "runner/src/bots/turn/turn_transcript.hpp"

#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"

namespace zelto::turn {

namespace {

class AppTranscript final : public TurnTranscript {
 public:
  void store(app::App& app, const chat::Message& message, bool publish) override {
    (void)roster::store_message(app, message, publish);  // logged; a turn has no caller to tell
  }
  // Writes nothing to the transcript: the message is reduced by message_for_clients and then
  // published.
  void publish_sync_copy(app::App& app, const chat::Message& message) override {
    roster::publish_stored_copy(app, roster::message_for_clients(message));
  }
  void remove(app::App& app, std::string_view chat_id, std::string_view message_id) override {
    (void)roster::remove_message(app, chat_id, message_id, true);  // logged, as a stored message is
  }
  std::optional<chat::Message> read(app::App& app, std::string_view chat_id, std::string_view message_id) override {
    return roster::read_transcript_message(app, chat_id, message_id);
  }
};

}  // namespace

std::shared_ptr<TurnTranscript> app_transcript() {
  // Created on the first call; the language makes that initialization safe when threads race for
  // it.
  static const std::shared_ptr<TurnTranscript> transcript = std::make_shared<AppTranscript>();
  return transcript;
}

}  // namespace zelto::turn
