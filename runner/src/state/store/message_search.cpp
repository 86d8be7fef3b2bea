#include "runner/src/state/store/message_search.hpp"

#include <algorithm>

#include "base/src/text/alnum_words.hpp"
#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/store/search_snippet.hpp"

namespace zelto::store {
namespace {

using sqlite::Connection;
using sqlite::Statement;

bool holds_every(std::string_view lower, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lower.find(word) != std::string_view::npos; });
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Passes over the rows that cannot match before they are decoded. Words hold
// only lower-cased letters and digits, which the JSON writer never escapes,
// so a word in a message's lower-cased searchable text is also in its
// lower-cased JSON. For an ASCII word, lowering only A-Z is enough, unless
// the text holds one of the two characters whose lower-case form has an
// ASCII letter in it (U+0130 and U+212A); other words take the full mapping.
class RowFilter {
 public:
  explicit RowFilter(const std::vector<std::string>& words) : words_(words) {
    all_ascii_ = std::all_of(words.begin(), words.end(), [](const std::string& w) { return is_ascii(w); });
  }

  bool may_hold_every(std::string_view json) {
    if (!all_ascii_) return holds_every(text::lower_full(json), words_);
    lowered_.resize(json.size());
    std::transform(json.begin(), json.end(), lowered_.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
    if (holds_every(lowered_, words_)) return true;
    return json.find("\xC4\xB0") != std::string_view::npos || json.find("\xE2\x84\xAA") != std::string_view::npos;
  }

 private:
  const std::vector<std::string>& words_;
  bool all_ascii_ = true;
  std::string lowered_;
};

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
    RowFilter filter(words);
    std::vector<MessageSearchHit> hits;
    while (hits.size() < wanted && ZELTO_TRY(scan.step())) {
      Result<std::string_view> json = scan.text(0);
      if (!json.ok()) return std::move(json).error().context(std::string(decoding_search_result_text));
      if (!filter.may_hold_every(*json)) continue;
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
