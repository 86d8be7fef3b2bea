/*
 * Prefers the owner but falls back to the first member; the early check for an empty member list
 * is what makes front() valid.
 */
#include "runner/src/state/jobs/group_default_bot.hpp"

#include <algorithm>

namespace zelto::jobs {

std::optional<std::string> group_chat_default_bot(const chat::ChatMeta& chat) {
  if (chat.kind != "group" || chat.bot_ids.empty()) return std::nullopt;
  if (chat.owner_bot_id &&
      std::find(chat.bot_ids.begin(), chat.bot_ids.end(), *chat.owner_bot_id) != chat.bot_ids.end()) {
    return chat.owner_bot_id;
  }
  return chat.bot_ids.front();
}

}  // namespace zelto::jobs
