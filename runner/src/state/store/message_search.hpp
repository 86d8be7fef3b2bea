// Searching every chat's messages by words: a scan newest first by creation
// time, plain substring matching of the lower-cased words in each message's
// searchable text, and a snippet around the first word found. No ranking
// beyond recency and no full-text index (its tokens and lower-casing would
// differ from substring matching).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::store {

inline constexpr std::string_view decoding_search_result_text = "decoding search result";

struct MessageSearchHit {
  std::string chat_id;
  std::string message_id;
  std::string snippet;
  chat::Author author;
  double created_at = 0;  // the message's creation time
  friend bool operator==(const MessageSearchHit&, const MessageSearchHit&) = default;
};

// What a message is searched by, trimmed: a text body's text and its
// attachments' names, a handoff's reason, a notice's text, a permission
// card's summary; "" for a tool body, which is never searched.
std::string searchable_text(const chat::Message& message);

// The messages whose searchable text holds every word of the query
// (split_alnum_words), newest first by created_at (ties: the later
// position first), at most `limit` (at least 1). A query without words
// gives none without reading the store. A row that does not decode fails
// the search with "decoding search result" and no hits; rows whose JSON
// cannot hold every word are passed over before decoding, so a damaged row
// fails only the searches it could match. The scan runs on the store's
// read-only snapshot connection and stops at `limit`.
Result<std::vector<MessageSearchHit>> search_messages(LocalStore& store, std::string_view query, std::uint64_t limit);

}  // namespace zelto::store
