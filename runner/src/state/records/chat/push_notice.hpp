// The content of a push notification about a chat, written as compact text
// and sealed for the identity's apps. It holds a preview of a message, so
// it is never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

struct PushNotice {
  std::string title;  // the bot's name
  // Group chats only: the chat's title, else its bots' names.
  std::optional<std::string> subtitle;
  std::string body;  // a preview of the announced text
  std::string chat_id;

  friend bool operator==(const PushNotice&, const PushNotice&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
// `subtitle` is left out when absent, never null; the array form needs all
// four, since `body` and `chat_id` follow it.
template <>
inline constexpr auto fields<chat::PushNotice> = record("Notice",
    field("title", &chat::PushNotice::title),
    field("subtitle", &chat::PushNotice::subtitle, omit_when_absent),
    field("body", &chat::PushNotice::body),
    field("chat_id", &chat::PushNotice::chat_id));
}  // namespace zelto::json

namespace zelto::chat {

void write_push_notice_json(std::string& out, const PushNotice& notice);
std::string push_notice_json(const PushNotice& notice);
// An object (`subtitle` null or missing is absent) or an array of four.
Result<PushNotice> read_push_notice_json(std::string_view text);

}  // namespace zelto::chat
