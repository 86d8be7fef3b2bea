// The chats table's row texts of the last write, kept so that a write of a
// roster whose chats barely changed encodes only the changed ones.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "runner/src/state/store/json_row.hpp"
#include "runner/src/state/records/chat/chat.hpp"

namespace zelto::store {

class ChatRowMemo {
 public:
  // The rows chat_rows gives for `chats`, byte for byte: a chat equal to
  // the one remembered under its id reuses that text, any other is encoded
  // and remembered. Chats not in the list are forgotten. The text is a pure
  // function of the record, so the memo never depends on what was stored.
  std::vector<JsonRow> rows(std::span<const chat::Chat> chats);

 private:
  struct Entry {
    chat::Chat chat;
    std::string json;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zelto::store
