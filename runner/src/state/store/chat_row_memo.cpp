/*
 * Builds the rows in list order, taking a text from entries_ when the whole record compares equal
 * and encoding it otherwise, then sweeps out leftovers.
 */
#include "runner/src/state/store/chat_row_memo.hpp"

#include <unordered_set>

namespace zelto::store {

std::vector<JsonRow> ChatRowMemo::rows(std::span<const chat::Chat> chats) {
  std::vector<JsonRow> rows;
  rows.reserve(chats.size());
  for (const chat::Chat& chat : chats) {
    const auto found = entries_.find(chat.meta.id);
    if (found != entries_.end() && found->second.chat == chat) {
      rows.push_back(JsonRow{chat.meta.id, found->second.json});
      continue;
    }
    JsonRow row = json_row(Table::chats, chat.meta.id, chat);
    if (row.json.ok()) {
      entries_.insert_or_assign(chat.meta.id, Entry{chat, *row.json});
    } else {
      entries_.erase(chat.meta.id);
    }
    // A row that failed to encode is returned too, with its error in row.json for the caller.
    rows.push_back(std::move(row));
  }
  // With three chats remembered and two listed, 3 > 2 builds the set and drops the third; an
  // unchanged roster skips that work.
  if (entries_.size() > chats.size()) {
    std::unordered_set<std::string_view> listed;
    listed.reserve(chats.size());
    for (const chat::Chat& chat : chats) listed.insert(chat.meta.id);
    std::erase_if(entries_, [&](const auto& entry) { return !listed.contains(entry.first); });
  }
  return rows;
}

}  // namespace zelto::store
