// Waking the user's other Devices when a bot replies or a card waits for
// them: the notice is built and sealed here, then a task of its own hands it
// to the relay, retrying briefly. Nothing is stored: a notice lives in its
// task, and one that stops being wanted (the chat opened, the card
// answered, the identity gone) is dropped at its next attempt. Each notice
// ends with one line: pushed, refused, given up, or no longer wanted.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"

namespace zelto::app {
class App;
}

namespace zelto::push {

inline constexpr std::string_view push_log_target = "zelto::push";
inline constexpr std::string_view sealing_push_text = "sealing a push";
inline constexpr std::string_view pushed_text = "pushed a chat notification";
inline constexpr std::string_view pushing_text = "pushing a chat notification";
inline constexpr std::string_view giving_up_text = "pushing a chat notification; giving up";
inline constexpr std::string_view unwanted_text = "pushing a chat notification; no longer wanted";

// A sealed notice larger than this is shrunk by halving its body.
inline constexpr std::size_t max_sealed_notice_size = 2400;
// Shrinking stops at a body this short.
inline constexpr std::size_t min_shrunk_body_chars = 20;
inline constexpr std::chrono::seconds first_push_delay{3};
inline constexpr std::chrono::seconds first_push_retry{2};
inline constexpr std::chrono::seconds push_window{60};

// Whether a notice about the chat (and, when given, the message) is still
// wanted: not while this Device's user interface shows the chat, not for a
// chat without unread messages, and for a message only while it still waits
// on the user.
bool message_push_worthy(app::App& app, std::string_view chat_id, const std::optional<std::string>& message_id);

// When message_push_worthy says so (asked on the blocking pool), builds and
// seals the notice (title the bot's name, the chat's title or its bots'
// names as a group's subtitle, the body cut to 280 characters and halved
// until the sealed notice fits 2400 bytes) and starts its delivery task.
// Without a relay URL, an account key or machine keys nothing happens.
// Holds no lock while sealing.
Task<void> send_push_notice(std::shared_ptr<app::App> app, const chat::Chat& chat, const roster::Bot& bot,
                            std::string_view text, std::optional<std::string> message_id = std::nullopt);
// send_push_notice once message_push_worthy has said yes, for a caller that
// asked it on the blocking pool with other work.
void send_worthy_push_notice(std::shared_ptr<app::App> app, const chat::Chat& chat, const roster::Bot& bot,
                             std::string_view text, std::optional<std::string> message_id,
                             const boost::asio::any_io_executor& executor);

}  // namespace zelto::push
