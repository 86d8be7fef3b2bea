// The reads of chat messages: pages, windows, counts and finders, each one
// query or a short fixed sequence of them over the derived columns of
// message_rows.hpp, decoding only the rows it returns.
//
// Two orders: position order (arrival) and time order (sort_at, then
// position). An anchor is a message id inside the chat; one that names no
// row of the chat is a missing anchor, never an error: each read says what
// it gives then. A row that does not decode fails the read with "decoding
// stored message" (no partial list). A read of several statements runs them
// in one read transaction, so it sees one committed state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::store {

struct MessagePage {
  std::vector<chat::Message> messages;  // oldest first
  bool has_more = false;                // older stored messages lie beyond the page
  friend bool operator==(const MessagePage&, const MessagePage&) = default;
};

struct RecentMessages {
  std::vector<chat::Message> messages;  // oldest first
  // Messages after the anchor older than the first returned, left out.
  std::uint64_t omitted = 0;
  friend bool operator==(const RecentMessages&, const RecentMessages&) = default;
};

struct TranscriptWindow {
  std::vector<chat::Message> messages;  // time order
  bool anchored = false;                // the after-anchor was found; the list starts after it
  friend bool operator==(const TranscriptWindow&, const TranscriptWindow&) = default;
};

struct ConnectRequest {
  chat::Message message;  // a permission card of the connect tool
  // Newer than the chat's newest user message (true without one).
  bool after_last_user_message = false;
  friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
};

Result<std::optional<chat::Message>> read_message_row(LocalStore& store, std::string_view chat_id,
                                                      std::string_view message_id);
// The message stored under the id in any chat; ids are unique store-wide.
Result<std::optional<chat::Message>> read_message_by_id(LocalStore& store, std::string_view message_id);
// The whole chat in position order.
Result<std::vector<chat::Message>> read_chat_messages(LocalStore& store, std::string_view chat_id);

// Time order. With an after-anchor that is found: everything after it
// (anchored). Otherwise the newest `limit` (all without a limit). Messages
// whose JSON names another chat than the row are dropped.
Result<TranscriptWindow> read_transcript_window(LocalStore& store, std::string_view chat_id,
                                                std::optional<std::string_view> after_id,
                                                std::optional<std::uint64_t> limit);

// The same window one message at a time, for a reader that keeps only what
// it makes of each, on the store's reading connection (snapshot_read), so
// other store calls go on meanwhile. Inside its read transaction, `begin`
// first learns how many rows the window holds and whether it is anchored,
// then `visit` gets each message in time order and may take it apart;
// neither may call into the store. Both run on the calling thread (for a long window, a second
// thread steps the statement meanwhile). A row whose JSON does not decode
// goes to `unreadable`; unless that takes it, it fails the read after the
// messages before it were visited.
class TranscriptVisitor {
 public:
  virtual ~TranscriptVisitor() = default;
  virtual void begin(std::size_t rows, bool anchored) = 0;
  virtual void visit(chat::Message& message) = 0;
  // True to go on with the next row.
  virtual bool unreadable(const Error&) { return false; }
};
Status visit_transcript_window(LocalStore& store, std::string_view chat_id, std::optional<std::string_view> after_id,
                               std::optional<std::uint64_t> limit, TranscriptVisitor& visitor);

// Position order: the `limit` messages before the anchor (the chat's newest
// without an anchor or with a missing one), oldest first.
Result<MessagePage> read_messages_before(LocalStore& store, std::string_view chat_id,
                                         std::optional<std::string_view> before_id, std::uint64_t limit);
// Every message after the anchor in position order; none for a missing one.
Result<std::vector<chat::Message>> read_messages_after(LocalStore& store, std::string_view chat_id,
                                                       std::string_view anchor_id);
// The newest `limit` messages after the anchor, oldest first; none and 0
// omitted for a missing anchor.
Result<RecentMessages> read_recent_after(LocalStore& store, std::string_view chat_id, std::string_view anchor_id,
                                         std::uint64_t limit);

// Messages after the anchor in time order (its own row excluded); the
// chat's total without an anchor or with a missing one.
Result<std::int64_t> count_messages_after(LocalStore& store, std::string_view chat_id,
                                          std::optional<std::string_view> anchor_id);
// Complete texts and handoffs, by anyone, after the bot's newest text
// (complete or not); when the bot wrote none, after position 0, so history
// pages are not counted.
Result<std::int64_t> count_messages_since_reply(LocalStore& store, std::string_view chat_id, std::string_view bot_id);
// Complete texts and handoffs by anyone but the bot.
Result<std::int64_t> count_messages_from_others(LocalStore& store, std::string_view chat_id, std::string_view bot_id);

// The message that asked for the turn, at or below the anchor: the newest
// user text, handoff or routine notice (a notice without routine_id is
// passed over). None for a missing anchor.
Result<std::optional<chat::Message>> find_turn_request(LocalStore& store, std::string_view chat_id,
                                                       std::string_view anchor_id);
// The trimmed text of the newest non-blank user text at or above the anchor.
Result<std::optional<std::string>> find_latest_user_text(LocalStore& store, std::string_view chat_id,
                                                         std::string_view anchor_id);
// The bot's newest complete text in the chat.
Result<std::optional<chat::Message>> find_last_bot_reply(LocalStore& store, std::string_view chat_id,
                                                         std::string_view bot_id);
// The id of the newest message in time order whose sort_at, in whole
// milliseconds (floor(sort_at * 1000)), is at or before `time_ms`.
Result<std::optional<std::string>> find_message_at_time(LocalStore& store, std::string_view chat_id, double time_ms);

// Complete texts created within [from, to] (an absent bound is open), in
// position order.
Result<std::vector<chat::Message>> read_texts_in_range(LocalStore& store, std::string_view chat_id,
                                                       std::optional<double> from, std::optional<double> to);
// The plugin's sign-in cards (permission bodies of the tool "connect"), in
// the chat or in every chat, by chat and position.
Result<std::vector<ConnectRequest>> list_connect_requests(LocalStore& store, std::optional<std::string_view> chat_id,
                                                          std::string_view plugin_id);
// Every tool message, in any chat, whose body carries a command run.
Result<std::vector<chat::Message>> read_command_run_messages(LocalStore& store);
// The creation time of the user's newest message in any chat, whole seconds.
Result<std::optional<std::int64_t>> read_last_user_message_time(LocalStore& store);

// Every bot message still stored "streaming", over all chats.
Result<std::vector<chat::Message>> read_streaming_bot_messages(LocalStore& store);

}  // namespace zelto::store
