// The words of a person's message or a bot's reply, with the files attached
// to them and the bots they mention: the "text" variant of a message body.
#pragma once

#include <string>
#include <vector>

#include "base/src/json/record.hpp"
#include "runner/src/state/records/chat/attachment.hpp"

namespace zelto::chat {

struct TextBody {
  std::string text;                      // empty text is written as ""
  std::vector<Attachment> attachments;   // in the order they were given
  std::vector<std::string> mentions;     // ids of the bots the message names

  friend bool operator==(const TextBody&, const TextBody&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
// `text`, `attachments`, `mentions`: this order fixes both the writing and
// the array form; the lists are left out when empty.
template <>
inline constexpr auto fields<chat::TextBody> = record("Text",
    field("text", &chat::TextBody::text),
    field("attachments", &chat::TextBody::attachments, defaulted, omit_when_empty),
    field("mentions", &chat::TextBody::mentions, defaulted, omit_when_empty));
}  // namespace zelto::json
