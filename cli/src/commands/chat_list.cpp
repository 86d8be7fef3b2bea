/*
 * Builds the listing from one snapshot of the chats. `row_of` turns each chat into plain display
 * strings, and the column widths are measured and the lines written only after the rows are
 * sorted. Names are escaped while the rows are built, so sorting, measuring and printing all see
 * the same text. An empty snapshot returns the fixed message before any row is made.
 */
#include "cli/src/commands/chat_list.hpp"

#include <algorithm>
#include <vector>

#include "base/src/text/columns.hpp"
#include "base/src/text/lower_case.hpp"
#include "base/src/text/quote_text.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/jobs/group_default_bot.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_room.hpp"

namespace zelto::commands {
namespace {

constexpr std::size_t title_width_cap = 32;

struct ChatRow {
  std::string id;
  std::string title;
  std::string sort_key;  // the title lower-cased
  bool direct = false;
  std::string detail;
};

std::string group_detail(app::App& app, const chat::ChatMeta& meta) {
  const std::optional<std::string> owner = jobs::group_chat_default_bot(meta);
  std::string detail;
  for (const std::string& id : meta.bot_ids) {
    if (!detail.empty()) detail += ", ";
    detail += text::escape_unprintable(jobs::bot_display_name(app, id));
    // Compares the raw id, not the escaped name; when the group yields no owner the optional is
    // empty and no bot is marked.
    if (owner == id) detail += " (owner)";
  }
  return detail;
}

ChatRow row_of(app::App& app, const chat::Chat& chat) {
  ChatRow row;
  // Bots and peers set these names: a terminal must see no escape sequence
  // in them.
  row.id = text::escape_unprintable(chat.meta.id);
  row.title = text::escape_unprintable(roster::join_names(app, chat));
  row.sort_key = text::lower_full(row.title);
  // Any kind other than "group" counts as direct.
  row.direct = chat.meta.kind != "group";
  row.detail = row.direct ? std::string("direct chat") : group_detail(app, chat.meta);
  return row;
}

}  // namespace

std::string chat_list_text(app::App& app) {
  // Copied under the lock, so the name lookups below run without holding it.
  const std::vector<chat::Chat> chats = roster::room(app).state.with_lock([](const roster::RosterState& s) { return s.chats; });
  if (chats.empty()) return std::string(no_chats_text);

  std::vector<ChatRow> rows;
  rows.reserve(chats.size());
  for (const chat::Chat& chat : chats) rows.push_back(row_of(app, chat));
  std::stable_sort(rows.begin(), rows.end(), [](const ChatRow& a, const ChatRow& b) {
    if (a.direct != b.direct) return !a.direct;
    return a.sort_key < b.sort_key;
  });

  std::size_t id_width = 0;
  std::size_t title_width = 0;
  for (const ChatRow& row : rows) {
    id_width = std::max(id_width, text::char_count(row.id));
    title_width = std::max(title_width, text::char_count(row.title));
  }
  // Titles of 5 and 12 characters give a column of 12; titles of 5 and 40 give 32.
  title_width = std::min(title_width, title_width_cap);

  std::string text;
  for (const ChatRow& row : rows) {
    text += "  " + text::pad_right(row.id, id_width) + "  " + text::pad_right(row.title, title_width) + "  " +
            row.detail + "\n";
  }
  return text;
}

}  // namespace zelto::commands
