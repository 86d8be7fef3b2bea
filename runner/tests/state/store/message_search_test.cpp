// Search words (lower-cased forms from python3's str.lower()), snippets and
// the scan over every chat's messages.
#include "runner/src/state/store/message_search.hpp"

#include <gtest/gtest.h>

#include "base/src/text/alnum_words.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/search_snippet.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using testing::execute_sql;

// Checks message search from its parts up to the whole: splitting a query into lower-cased words,
// cutting a snippet around the first hit, then searching stored messages. The fixture stores
// messages and turns a result list into one string of ids, so order, limit and errors can be
// compared as text. The later tests cover what a result list can't show: that a query without
// words never reads the table, that a search runs beside a write, and that the query plan uses the
// index.
TEST(SearchWords, SplitAtWhatIsNeitherAlphabeticNorNumeric) {
  struct Case {
    std::string query;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Don't-stop, ALL", {"don", "t", "stop", "all"}},
      {"\u0130STANBUL", {"i\u0307stanbul"}},
      {"\u03A3\u0391\u03A3 x", {"\u03C3\u03B1\u03C2", "x"}},
      {"\u216B\u00BD \u06634", {"\u217B\u00BD", "\u06634"}},
      {"a_b", {"a", "b"}},
      {"\u01C5ungla", {"\u01C6ungla"}},
      {" ,.;!? ", {}},
      {"", {}},
      {"bad\xFFutf8", {"bad", "utf8"}},
  };
  for (const Case& c : cases) EXPECT_EQ(text::split_alnum_words(c.query), c.words) << c.query;
}

// The end is exclusive: token_range(1, 4) gives "w1 w2 w3", and an empty range gives an empty
// string.
std::string token_range(int first, int end) {
  std::string text;
  for (int n = first; n < end; ++n) {
    if (n > first) text += ' ';
    text += 'w';
    text += std::to_string(n);
  }
  return text;
}

std::string numbered_tokens(int count) { return token_range(0, count); }

TEST(SearchSnippet, AWindowAroundTheFirstHit) {
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string text;
    std::string word;
    std::string snippet;
  };
  // The window runs from 8 tokens before the hit to 16 tokens from it on, the hit included: w20 of
  // 40 shows w12 to w35. An ellipsis marks a side where tokens were left out, so w8 still reaches
  // the start and w9 is the first to lose w0. Without a hit the window is that of the first token.
  // Runs of white space become one space, and the text keeps its case.
  const Case cases[] = {
      {numbered_tokens(20), "w0", token_range(0, 16) + " " + ellipsis},
      {numbered_tokens(20), "w8", token_range(0, 20)},
      {numbered_tokens(20), "w9", ellipsis + " " + token_range(1, 20)},
      {numbered_tokens(40), "w20", ellipsis + " " + token_range(12, 36) + " " + ellipsis},
      {numbered_tokens(40), "absent", token_range(0, 16) + " " + ellipsis},
      {"one\n\ntwo  three\tFOUR\u3000five", "four", "one two three FOUR five"},
      {" \n ", "x", ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> words = {c.word};
    EXPECT_EQ(make_search_snippet(c.text, words), c.snippet) << c.word << " in " << c.text;
  }
}

struct MessageSearchTest : ::testing::Test {
  testing::StoreFolder folder;
  LocalStore& store = folder.store();

  void put(const chat::Message& message) { testing::put_message(store, message); }
  // An error comes back as text starting with "error: ", so an unexpected failure shows its reason
  // in the comparison and a test can also ask for one. Ids are joined in the order the search
  // returned them.
  std::string found(std::string_view query, std::uint64_t limit = 20) {
    Result<std::vector<MessageSearchHit>> hits = search_messages(store, query, limit);
    if (!hits.ok()) return "error: " + hits.error().full_text();
    std::string shown;
    for (const MessageSearchHit& hit : *hits) {
      if (!shown.empty()) shown += ' ';
      shown += hit.message_id;
    }
    return shown;
  }
};

TEST_F(MessageSearchTest, MatchesEveryWordAsASubstring) {
  put(testing::user_text("party", "c1", "Let's have a Party tonight", 1));
  put(testing::bot_text("both", "c2", "bot-1", "the RED house, then blue", 2));
  put(testing::bot_text("one", "c2", "bot-1", "only red here", 3));
  chat::Message report = testing::user_text("report", "c1", "", 4);
  // The message has no text of its own, so a hit on it can only come from the attachment's name,
  // which then also serves as the snippet.
  std::get<chat::TextBody>(report.body).attachments = {chat::Attachment{"att-1", "report.pdf", "application/pdf", 10}};
  put(report);
  put(testing::handoff("handoff", "c3", "bot-2", "Please review the invoice", 5));
  put(testing::system_notice("notice", "c3", "Routine Invoice digest begun", 6));
  put(testing::permission_card("card", "c3", "mail", "send", "Send the invoice to Ann", 7));
  put(testing::tool_card("tool", "c3", "bot-1", true, 8));

  put(testing::user_text("kelvin", "c4", "300 \u212Aelvin", 9));
  put(testing::user_text("istanbul", "c4", "\u0130STANBUL", 10));
  put(testing::user_text("umlaut", "c4", "\u00C4RGER", 11));
  EXPECT_EQ(found("kelvin"), "kelvin") << "K (U+212A) lower-cases to an ASCII k";
  EXPECT_EQ(found("\u0130stanbul"), "istanbul");
  EXPECT_EQ(found("istanbul"), "") << "U+0130 lower-cases to i and a combining dot";
  // Lower-cased, this ends in i and a combining dot. The query taxi still matches as a substring
  // because the dot comes after it, whereas in the word above the dot stands between i and s and
  // breaks the match.
  put(testing::user_text("taxi", "c4", "TAX\u0130", 12));
  EXPECT_EQ(found("taxi"), "taxi");
  EXPECT_EQ(found("\u00E4rger"), "umlaut");

  EXPECT_EQ(found("art"), "party");
  // Both words must occur, in any order and case. The message holding only red is newer but is
  // left out.
  EXPECT_EQ(found("Blue red"), "both");
  EXPECT_EQ(found("RED"), "one both");
  EXPECT_EQ(found("invoice"), "card notice handoff");
  EXPECT_EQ(found("ls"), "") << "tool cards are never searched";
  EXPECT_EQ(found("Running"), "");
  EXPECT_EQ(found("invoice", 2), "card notice");
  EXPECT_EQ(found("invoice", 0), "card") << "the limit is at least 1";

  Result<std::vector<MessageSearchHit>> hits = search_messages(store, "report", 20);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  // Also fixes the rest of a hit: the chat, the message, the author and the creation time.
  EXPECT_EQ((*hits)[0], (MessageSearchHit{"c1", "report", "report.pdf", chat::YouAuthor{}, 4}));
}

TEST_F(MessageSearchTest, TheNewestByCreationTimeFirst) {
  for (int n = 0; n < 30; ++n) {
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    chat::Message message = testing::user_text("m" + std::to_string(n), "c" + std::to_string(n % 3), "needle", 100 + n);
#pragma GCC diagnostic pop
    // If promotion counted, this message would lead the list. By its creation time of 100 it is
    // the oldest of all and falls outside the limit.
    if (n == 0) message.promoted_at = 1000;  // placed by its creation time all the same
    put(message);
  }
  // Two messages with the same time are told apart by position, so the one stored later comes
  // first.
  put(testing::user_text("tie-first", "c9", "needle", 200));
  put(testing::user_text("tie-second", "c9", "needle", 200));
  std::string expected = "tie-second tie-first";
  // The default limit is 20: the two ties leave room for 18 more, which are m29 down to m12.
  for (int n = 29; n >= 12; --n) expected += " m" + std::to_string(n);
  EXPECT_EQ(found("needle"), expected);
}

TEST_F(MessageSearchTest, AQueryWithoutWordsReadsNothing) {
  // Without the table any read fails. The empty result below therefore proves that no query ran,
  // and the search for a real word shows that the missing table would have been noticed.
  execute_sql(store, "DROP TABLE messages");
  EXPECT_EQ(found(" -- !! "), "");
  EXPECT_NE(found("word").find("error: "), std::string::npos);
}

TEST_F(MessageSearchTest, ABadRowFailsTheSearch) {
  put(testing::user_text("good", "c1", "needle", 1));
  // The JSON lacks its closing brace. The values go in by column order without a column list, so a
  // column added to the table needs a value here too.
  execute_sql(store,
              "INSERT INTO messages VALUES ('bad', 'c1', 2, 2, 2, 'you', NULL, 'text', 1, 1, '{\"text\":\"needle\"', NULL)");
  const std::string result = found("needle");
  // rfind with position 0 tests for a prefix. The good row matches as well, but one undecodable
  // row fails the whole search instead of being skipped.
  EXPECT_EQ(result.rfind("error: " + std::string(decoding_search_result_text), 0), 0u) << result;
}

TEST_F(MessageSearchTest, TheSnapshotBlocksNoStoreCall) {
  put(testing::user_text("before", "c1", "needle", 1));
  // While a snapshot read is open, the store takes a write and the snapshot
  // still sees the state it began with.
  const Result<std::int64_t> seen = store.snapshot_read([&](sqlite::Connection& connection) -> Result<std::int64_t> {
    // The count itself is not used. Stepping a read before the write fixes the state the snapshot
    // sees, since an SQLite read transaction takes its view at the first read.
    auto first = connection.prepare("SELECT COUNT(*) FROM messages");
    if (!first.ok() || !first->step().value_or(false)) return fail("no count");
    // Writes through the store while the snapshot callback is still running. If the snapshot held
    // on to something the write needs, the test would stop here.
    put(testing::user_text("during", "c1", "needle", 2));
    auto second = connection.prepare("SELECT COUNT(*) FROM messages WHERE id = 'during'");
    if (!second.ok() || !second->step().value_or(false)) return fail("no count");
    return second->integer(0);
  });
  ASSERT_TRUE(seen.ok()) << seen.error().full_text();
  EXPECT_EQ(*seen, 0);
  EXPECT_EQ(found("needle"), "during before");
  const Status refused = store.snapshot_read([](sqlite::Connection& connection) -> Status {
    return connection.execute("DELETE FROM messages");
  });
  EXPECT_FALSE(refused.ok()) << "the snapshot connection only reads";
}

TEST_F(MessageSearchTest, TheScanReadsTheSearchIndexInOrder) {
  // The plan is for the statement written out here, so it speaks for the search only as long as
  // both use the same filter and order.
  const std::string plan = store.with_connection([](sqlite::Connection& connection) {
    std::string text;
    // Column 3 of EXPLAIN QUERY PLAN is the readable description of a step. If the statement can't
    // be prepared the text stays empty and the index check below fails.
    auto explain = connection.prepare(
        "EXPLAIN QUERY PLAN SELECT message_json FROM messages\n"
        "WHERE body_kind IN ('text', 'handoff', 'notice', 'permission')\n"
        "ORDER BY created_at DESC, position DESC");
    while (explain.ok() && explain->step().value_or(false)) text += std::string(explain->text(3).value_or("")) + "\n";
    return text;
  });
  EXPECT_NE(plan.find("messages_search"), std::string::npos) << plan;
  // SQLite reports a temporary B-tree when it has to sort rows itself. Its absence means the index
  // already delivers them newest first.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

}  // namespace
}  // namespace zelto::store
