// The per-chat turn bookkeeping: the mark of the turn running in a chat,
// the gate that lets one worker at a time at a chat's transcript, and
// cancelling a chat's turns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

// Enters or replaces the chat's mark. A mark whose `cancel` is cancelled
// counts as gone: a stopped turn would take a message in as steering and
// never answer it.
void mark_chat_turn(app::App& app, std::string_view chat_id, std::string job_id,
                    std::optional<UnboundedSender<chat::Message>> steering, CancellationToken cancel = {});
// Removes the chat's mark only while it still holds `job_id`.
void unmark_chat_turn(app::App& app, std::string_view chat_id, std::string_view job_id);
// The steering handle of the chat's running turn, unless it was cancelled.
std::optional<UnboundedSender<chat::Message>> chat_turn_handle(app::App& app, std::string_view chat_id);
// The chat's one-permit gate, made on first use and kept.
std::shared_ptr<AsyncMutex> chat_turn_gate(app::App& app, std::string_view chat_id);

// One job of a chat that runs on another Device.
struct RemoteChatJob {
  std::string job_id;
  std::string device_id;
  friend bool operator==(const RemoteChatJob&, const RemoteChatJob&) = default;
};

// Cancels every running-turn entry of the chat and lists, in order, the
// entries sent to another Runner and then the turns that Devices the latest
// machine list reported online published for the chat and that were not
// listed yet.
std::vector<RemoteChatJob> cancel_chat_jobs(app::App& app, std::string_view chat_id);

// The bot's name, or the id itself when no bot has it.
std::string bot_display_name(app::App& app, std::string_view bot_id);

}  // namespace zelto::jobs
