// A message that one bot hands to another (`message_bot`), posted in the
// receiving bot's direct chat and authored by the sending bot: the
// "handoff" variant of a message body.
#pragma once

#include <string>

#include "base/src/json/record.hpp"

namespace zelto::chat {

struct HandoffBody {
  std::string from;    // the sending bot (also the message's author)
  std::string to;      // the receiving bot
  std::string reason;  // the words handed over

  friend bool operator==(const HandoffBody&, const HandoffBody&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::HandoffBody> = record("Handoff",
    field("from", &chat::HandoffBody::from),
    field("to", &chat::HandoffBody::to),
    field("reason", &chat::HandoffBody::reason));
}  // namespace zelto::json
