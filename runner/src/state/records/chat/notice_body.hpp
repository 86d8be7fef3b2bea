// A line that the system writes into a chat (notice_texts.hpp), authored by
// the system: the "notice" variant of a message body.
#pragma once

#include <optional>
#include <string>

#include "base/src/json/record.hpp"

namespace zelto::chat {

struct NoticeBody {
  std::string text;
  // The routine whose run the notice opens; absent on every other notice.
  std::optional<std::string> routine_id;

  friend bool operator==(const NoticeBody&, const NoticeBody&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::NoticeBody> = record("Notice",
    field("text", &chat::NoticeBody::text),
    field("routine_id", &chat::NoticeBody::routine_id));
}  // namespace zelto::json
