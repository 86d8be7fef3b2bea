// Reading stored messages one after another, as a page of the store does:
// each text straight into its message where it is in the writers' shape,
// through a reused document otherwise (message.hpp has the other readers).
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/direct_table.hpp"
#include "base/src/json/document.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::chat {

// The message of `text` into `out`, a message as its default constructor
// builds it; after a fault its content does not matter. The same message or
// fault as read_message_json gives. `document` keeps its storage for the
// next text of a loop.
inline Status read_message_into(std::string_view text, Message& out, json::Document& document) {
  return json::read_json_into(text, out, document);
}

}  // namespace zelto::chat
