// Where a turn's listener writes the chat's messages: the App's transcript
// in the program; a benchmark measures the listener alone over memory.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class TurnTranscript {
 public:
  virtual ~TurnTranscript() = default;
  // Stores the message with its event; with `publish` the other Devices get it.
  virtual void store(app::App& app, const chat::Message& message, bool publish) = 0;
  // Sends the other Devices the lighter sync copy of a message stored unpublished.
  virtual void publish_sync_copy(app::App& app, const chat::Message& message) = 0;
  // Takes a message out of the chat, for the other Devices too.
  virtual void remove(app::App& app, std::string_view chat_id, std::string_view message_id) = 0;
  virtual std::optional<chat::Message> read(app::App& app, std::string_view chat_id,
                                            std::string_view message_id) = 0;
};

// The App's chat messages.
std::shared_ptr<TurnTranscript> app_transcript();

}  // namespace zelto::turn
