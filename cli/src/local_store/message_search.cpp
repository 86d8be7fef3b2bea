#include "cli/src/local_store/message_search.hpp"

#include <algorithm>

#include "agent/src/text/alnum_words.hpp"
#include "agent/src/text/lower_case.hpp"
#include "agent/src/text/white_space.hpp"
#include "cli/src/local_store/search_snippet.hpp"

namespace zelto::store {
namespace {

using sqlite::Connection;
using sqlite::Statement;

bool holds_every(std::string_view lower, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lower.find(word) != std::string_view::npos; });
}

struct SearchableText {
  std::string operator()(const chat::TextBody& body) const {
    std::string text = body.text;
    text += ' ';
    for (std::size_t index = 0; index < body.attachments.size(); ++index) {
      if (index > 0) text += ' ';
      text += body.attachments[index].name;
    }
    return text;
  }
  std::string operator()(const chat::ToolBody&) const { return ""; }
  std::string operator()(const chat::HandoffBody& body) const { return body.reason; }
  std::string operator()(const chat::NoticeBody& body) const { return body.text; }
  std::string operator()(const chat::PermissionBody& body) const { return body.summary; }
};

}  // namespace

std::string searchable_text(const chat::Message& message) {
  const std::string text = std::visit(SearchableText{}, message.body);
  return std::string(text::trim_unicode(text));
}

Result<std::vector<MessageSearchHit>> search_messages(LocalStore& store, std::string_view query,
                                                      std::uint64_t limit) {
  const std::vector<std::string> words = text::split_alnum_words(query);
  if (words.empty()) return std::vector<MessageSearchHit>();
  const std::uint64_t wanted = std::max<std::uint64_t>(limit, 1);
  return store.snapshot_read([&](Connection& connection) -> Result<std::vector<MessageSearchHit>> {
    // The WHERE term is the one of the messages_search index, which gives
    // the rows in this order without sorting them first.
    Statement scan = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM messages\n"
        "WHERE body_kind IN ('text', 'handoff', 'notice', 'permission')\n"
        "ORDER BY created_at DESC, position DESC"));
    std::vector<MessageSearchHit> hits;
    while (hits.size() < wanted && ZELTO_TRY(scan.step())) {
      Result<std::string_view> json = scan.text(0);
      if (!json.ok()) return std::move(json).error().context(std::string(decoding_search_result_text));
      // Words hold only letters and digits (lower-cased), which the JSON
      // writer never escapes, so a row whose lower-cased JSON lacks a word
      // cannot hold it in its searchable text: it is passed over before it
      // is decoded.
      if (!holds_every(text::lower_full(*json), words)) continue;
      Result<chat::Message> message = chat::read_message_json(*json);
      if (!message.ok()) return std::move(message).error().context(std::string(decoding_search_result_text));
      const std::string text = searchable_text(*message);
      if (text.empty() || !holds_every(text::lower_full(text), words)) continue;
      hits.push_back(MessageSearchHit{message->chat_id, message->id, make_search_snippet(text, words),
                                      message->author, message->created_at});
    }
    return hits;
  });
}

}  // namespace zelto::store
