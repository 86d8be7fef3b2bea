// Every read of message_reads.hpp over one fixture, one table of the ids
// each read gives.
#include "runner/src/state/store/message_reads.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using testing::execute_sql;

// Joins the ids with single spaces in the order given, so one string comparison checks content and
// order together. An empty list gives an empty string.
std::string ids(const std::vector<chat::Message>& messages) {
  std::string text;
  for (const chat::Message& message : messages) {
    if (!text.empty()) text += ' ';
    text += message.id;
  }
  return text;
}

// Drops the value and keeps the error, so reads with different result types fit into one table.
template <class T>
Status status_of(const Result<T>& result) {
  return result.ok() ? ok_status() : Status(result.error());
}

// Callers have to name T, as in or_error<Page>, because it cannot be deduced from a lambda passed
// for the std::function. A failed read turns into text that matches no expected value, so the
// comparison shows the error.
template <class T>
std::string or_error(const Result<T>& result, const std::function<std::string(const T&)>& show) {
  return result.ok() ? show(*result) : "error: " + result.error().full_text();
}

// Chat "c5": positions 1 to 5. Chat "main": history positions, notices
// with and without a routine, tool cards with and without a run, a
// promoted message, equal sort_at, sign-in cards of two plugins and a card
// of another tool; a row moved into it by a history page whose JSON still
// names its first chat. Chats "cards-only" and "cards2": sign-in cards with
// and without a user message after them.
struct MessageReadsTest : ::testing::Test {
  // Must stay before `store`: members are initialised in the order they are declared, and the
  // reference is taken from the folder.
  testing::StoreFolder folder;
  LocalStore& store = folder.store();

  void put(const chat::Message& message) { testing::put_message(store, message); }

  void SetUp() override {
    // Seconds. The fraction in the first lets the lookup by milliseconds be tested on both sides
    // of 1500.
    const double c5_times[] = {1.5, 2, 3, 4, 5};
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    for (int n = 1; n <= 5; ++n) put(testing::user_text("p" + std::to_string(n), "c5", "text", c5_times[n - 1]));
#pragma GCC diagnostic pop

    put(testing::user_text("u1", "main", "first", 100));
    put(testing::bot_text("b1", "main", "bot-1", "reply", 101));
    put(testing::system_notice("n-plain", "main", "Joined", 102));
    // A notice with a routine counts as the request of a turn: the search from t-run stops here,
    // while the search from n-plain, which has no routine, goes back to u1.
    put(testing::system_notice("n-routine", "main", "Morning run", 103, "rt-1"));
    put(testing::tool_card("t-run", "main", "bot-1", true, 104));
    chat::Message nested = testing::tool_card("t-norun", "main", "bot-1", false, 105);
    // Puts a key "run" into the arguments of a card that has no run. The command run read must
    // still give t-run alone, so it may not be misled by a key of that name deeper in the JSON.
    std::get<chat::ToolBody>(nested.body).arguments = json::Value(json::Object{{"run", json::Value(json::Object{})}});
    put(nested);
    chat::Message promoted = testing::user_text("u-promoted", "main", "steer", 106);
    // Separates the two orders. The transcript shows this message last, by its promotion at 110,
    // while reads that go by position or by the time range still find it between t-norun and
    // tie-a.
    promoted.promoted_at = 110;
    put(promoted);
    // The spaces and the line break around the text show that find_latest_user_text trims what it
    // returns: "tie a".
    put(testing::user_text("tie-a", "main", "  tie a \n", 107));
    // Has the same time as tie-a, so only the order of insertion can decide between the two.
    put(testing::bot_text("tie-b", "main", "bot-2", "tie b", 107));
    put(testing::permission_card("card-p1", "main", "p1", "connect", "Sign in", 108));
    put(testing::permission_card("card-p2", "main", "p2", "connect", "Sign in", 108.5));
    // A card of the tool "search" whose arguments say "connect". It must not be listed as a
    // connect request, so the tool has to be read from the card itself.
    chat::Message other_tool = testing::permission_card("card-other", "main", "p1", "search", "Allow", 109);
    std::get<chat::PermissionBody>(other_tool.body).arguments =
        json::Value(json::Object{{"tool", json::Value("connect")}});
    put(other_tool);
    // The page is given newest first, and the transcript must still show h-1 before h0 and both
    // before u1.
    const std::vector<chat::Message> history = {testing::user_text("h0", "main", "older", 50),
                                                testing::user_text("h-1", "main", "oldest", 40)};
    ASSERT_TRUE(insert_history_page(store, history).ok());
    put(testing::user_text("x-moved", "elsewhere", "moved", 30));
    chat::Message moved = testing::user_text("x-moved", "main", "moved", 30);
    // Afterwards the row belongs to "main" while its JSON names "elsewhere". Counts by row include
    // it, transcripts drop it, and read_texts_in_range gives it.
    ASSERT_TRUE(insert_history_page(store, std::vector<chat::Message>{moved}).ok());
    // Has digits below a millisecond, so a lookup with the whole milliseconds 1700000000123 finds
    // it only if the stored time is cut to milliseconds first.
    put(testing::system_notice("e-late", "elsewhere", "late", 1700000000.1234567));

    put(testing::permission_card("card-only", "cards-only", "p1", "connect", "Sign in", 150));
    // The user message at 200 comes after this card, so it is shown with '-'; card-only has no
    // user message after it and is shown with '+'.
    put(testing::permission_card("card-before", "cards2", "p1", "connect", "Sign in", 160));
    put(testing::user_text("u-after", "cards2", "done", 200));
  }
};

TEST_F(MessageReadsTest, EachReadGivesItsMessages) {
  using Page = MessagePage;
  // The lambdas turn each result type into one line of text. Flags and counts are added to the
  // ids, so a wrong flag fails the same comparison as a wrong message.
  auto page = [](const Page& p) { return ids(p.messages) + (p.has_more ? " +more" : ""); };
  auto recent = [](const RecentMessages& r) { return ids(r.messages) + " omitted " + std::to_string(r.omitted); };
  auto window = [](const TranscriptWindow& w) { return ids(w.messages) + (w.anchored ? " anchored" : ""); };
  auto list = [](const std::vector<chat::Message>& m) { return ids(m); };
  auto number = [](const std::int64_t& n) { return std::to_string(n); };
  auto one = [](const std::optional<chat::Message>& m) { return m ? m->id : "none"; };
  auto text = [](const std::optional<std::string>& t) { return t ? *t : "none"; };
  auto cards = [](const std::vector<ConnectRequest>& c) {
    std::string shown;
    for (const ConnectRequest& r : c) {
      if (!shown.empty()) shown += ' ';
      shown += r.message.id;
      shown += r.after_last_user_message ? '+' : '-';
    }
    return shown;
  };
  struct Case {
    std::string read;
    // Stored as a function, so a read runs only when the loop at the end reaches its case.
    std::function<std::string()> run;
    std::string expected;
  };
  LocalStore& s = store;
  // An unknown anchor, or one of another chat, means different things: pages and transcripts fall
  // back to the newest messages, recent and after give nothing, and the count takes all 15 rows. A
  // transcript with a known anchor gives everything after it, so the limit of 1 after tie-a still
  // yields 5 messages. Recent goes by position: after u-promoted come tie-a, tie-b and three
  // cards, of which 2 are given and 3 omitted. The latest user text after card-p1 is "none" for
  // the same reason, although u-promoted is shown later in the transcript.
  const Case cases[] = {
      {"before, no anchor", [&] { return or_error<Page>(read_messages_before(s, "c5", std::nullopt, 2), page); }, "p4 p5 +more"},
      {"before p4", [&] { return or_error<Page>(read_messages_before(s, "c5", "p4", 2), page); }, "p2 p3 +more"},
      {"before p3", [&] { return or_error<Page>(read_messages_before(s, "c5", "p3", 2), page); }, "p1 p2"},
      {"before another chat's id", [&] { return or_error<Page>(read_messages_before(s, "c5", "u1", 2), page); }, "p4 p5 +more"},
      {"recent after", [&] { return or_error<RecentMessages>(read_recent_after(s, "main", "u-promoted", 2), recent); },
       "card-p2 card-other omitted 3"},
      {"recent after missing", [&] { return or_error<RecentMessages>(read_recent_after(s, "main", "nope", 2), recent); },
       " omitted 0"},
      {"transcript, all", [&] { return or_error<TranscriptWindow>(read_transcript_window(s, "main", std::nullopt, std::nullopt), window); },
       "h-1 h0 u1 b1 n-plain n-routine t-run t-norun tie-a tie-b card-p1 card-p2 card-other u-promoted"},
      {"transcript, newest 3", [&] { return or_error<TranscriptWindow>(read_transcript_window(s, "main", std::nullopt, 3), window); },
       "card-p2 card-other u-promoted"},
      {"transcript after tie-a", [&] { return or_error<TranscriptWindow>(read_transcript_window(s, "main", "tie-a", 1), window); },
       "tie-b card-p1 card-p2 card-other u-promoted anchored"},
      {"transcript, missing anchor", [&] { return or_error<TranscriptWindow>(read_transcript_window(s, "main", "nope", 2), window); },
       "card-other u-promoted"},
      {"chat messages", [&] { return or_error<std::vector<chat::Message>>(read_chat_messages(s, "c5"), list); }, "p1 p2 p3 p4 p5"},
      {"after p3", [&] { return or_error<std::vector<chat::Message>>(read_messages_after(s, "c5", "p3"), list); }, "p4 p5"},
      {"after missing", [&] { return or_error<std::vector<chat::Message>>(read_messages_after(s, "c5", "u1"), list); }, ""},
      {"count after tie-a", [&] { return or_error<std::int64_t>(count_messages_after(s, "main", "tie-a"), number); }, "5"},
      {"count after missing", [&] { return or_error<std::int64_t>(count_messages_after(s, "main", "nope"), number); }, "15"},
      {"since reply, never wrote", [&] { return or_error<std::int64_t>(count_messages_since_reply(s, "main", "bot-9"), number); }, "5"},
      {"since reply of bot-1", [&] { return or_error<std::int64_t>(count_messages_since_reply(s, "main", "bot-1"), number); }, "3"},
      {"from others than bot-1", [&] { return or_error<std::int64_t>(count_messages_from_others(s, "main", "bot-1"), number); }, "7"},
      {"turn request at t-run", [&] { return or_error<std::optional<chat::Message>>(find_turn_request(s, "main", "t-run"), one); }, "n-routine"},
      {"turn request at n-plain", [&] { return or_error<std::optional<chat::Message>>(find_turn_request(s, "main", "n-plain"), one); }, "u1"},
      {"turn request, missing", [&] { return or_error<std::optional<chat::Message>>(find_turn_request(s, "main", "nope"), one); }, "none"},
      {"latest user text", [&] { return or_error<std::optional<std::string>>(find_latest_user_text(s, "main", "b1"), text); }, "tie a"},
      {"latest user text, none after", [&] { return or_error<std::optional<std::string>>(find_latest_user_text(s, "main", "card-p1"), text); }, "none"},
      {"last reply of bot-1", [&] { return or_error<std::optional<chat::Message>>(find_last_bot_reply(s, "main", "bot-1"), one); }, "b1"},
      {"last reply of bot-2", [&] { return or_error<std::optional<chat::Message>>(find_last_bot_reply(s, "main", "bot-2"), one); }, "tie-b"},
      {"message row", [&] { return or_error<std::optional<chat::Message>>(read_message_row(s, "main", "u1"), one); }, "u1"},
      {"message row of another chat", [&] { return or_error<std::optional<chat::Message>>(read_message_row(s, "c5", "u1"), one); }, "none"},
      {"texts 101..107", [&] { return or_error<std::vector<chat::Message>>(read_texts_in_range(s, "main", 101, 107), list); },
       "b1 u-promoted tie-a tie-b"},
      {"texts, open bounds", [&] { return or_error<std::vector<chat::Message>>(read_texts_in_range(s, "main", std::nullopt, std::nullopt), list); },
       "x-moved h-1 h0 u1 b1 u-promoted tie-a tie-b"},
      {"connect cards of p1 in main", [&] { return or_error<std::vector<ConnectRequest>>(list_connect_requests(s, "main", "p1"), cards); }, "card-p1+"},
      {"connect cards of p1", [&] { return or_error<std::vector<ConnectRequest>>(list_connect_requests(s, std::nullopt, "p1"), cards); },
       "card-only+ card-before- card-p1+"},
      {"command runs", [&] { return or_error<std::vector<chat::Message>>(read_command_run_messages(s), list); }, "t-run"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.read;
}

// Visiting a window gives the messages the window read gives, in the same
// order, after being told its row count (the moved row of another chat
// included, though it is dropped) and whether it is anchored.
TEST_F(MessageReadsTest, VisitingAWindowSeesWhatReadingItGives) {
  struct Collect final : TranscriptVisitor {
    std::string seen;
    // Assigns instead of appending, so a begin that came after a visit, or came twice, would wipe
    // the ids and fail the comparison.
    void begin(std::size_t rows, bool anchored) override {
      seen = "rows " + std::to_string(rows) + (anchored ? " anchored:" : ":");
    }
    void visit(chat::Message& message) override { seen += " " + message.id; }
  };
  struct Case {
    std::optional<std::string_view> after;
    std::optional<std::uint64_t> limit;
    std::string expected;
  };
  // Without a limit begin is told 15 rows but 14 messages are visited, since the moved row is
  // counted before it is dropped. The row count is therefore an upper bound for the visits, not
  // their exact number.
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       "rows 15: h-1 h0 u1 b1 n-plain n-routine t-run t-norun tie-a tie-b card-p1 card-p2 card-other u-promoted"},
      {std::nullopt, 3, "rows 3: card-p2 card-other u-promoted"},
      {"tie-a", 1, "rows 5 anchored: tie-b card-p1 card-p2 card-other u-promoted"},
      {"nope", 2, "rows 2: card-other u-promoted"},
  };
  for (const Case& c : cases) {
    Collect collect;
    ASSERT_TRUE(visit_transcript_window(store, "main", c.after, c.limit, collect).ok());
    EXPECT_EQ(collect.seen, c.expected) << c.after.value_or("no anchor");
    // The same arguments go to the read that returns a list, so the two ways into a window are
    // held to each other as well as to the expected text.
    const Result<TranscriptWindow> read = read_transcript_window(store, "main", c.after, c.limit);
    ASSERT_TRUE(read.ok());
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    EXPECT_EQ(collect.seen.substr(collect.seen.find(':') + 1), ids(read->messages).insert(0, " "));
#pragma GCC diagnostic pop
  }
}

// A window long enough to be stepped on a second thread while this one
// decodes: the same messages in the same order, a moved row of another chat
// dropped, and a damaged row failing the read after every row before it.
TEST(MessageReadsLongWindow, ReadsInOrderAndStopsAtADamagedRow) {
  testing::StoreFolder folder;
  LocalStore& store = folder.store();
  constexpr int kRows = 2600;
  // Starting at 10000 gives every id five digits, m10000 to m12599, and the number in an id minus
  // 10000 is its place in the chat.
  for (int i = 0; i < kRows; ++i) {
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    testing::put_message(store, testing::user_text("m" + std::to_string(10000 + i), "long", "text", 1000 + i));
#pragma GCC diagnostic pop
  }
  // A history page moves a message into the chat; its JSON still names its first one.
  testing::put_message(store, testing::user_text("x-other", "elsewhere", "moved", 1500.5));
  // At 1500.5 the moved row falls between m10500 and m10501, in the middle of the window, so
  // dropping it must not shift or lose its neighbours.
  const chat::Message moved = testing::user_text("x-other", "long", "moved", 1500.5);
  ASSERT_TRUE(insert_history_page(store, std::vector<chat::Message>{moved}).ok());

  struct Collect final : TranscriptVisitor {
    std::size_t rows = 0;
    std::vector<std::string> ids;
    void begin(std::size_t count, bool) override { rows = count; }
    void visit(chat::Message& message) override { ids.push_back(message.id); }
  };
  Collect all;
  ASSERT_TRUE(visit_transcript_window(store, "long", std::nullopt, std::nullopt, all).ok());
  // One more than the messages visited: the moved row is part of the count given to begin.
  EXPECT_EQ(all.rows, static_cast<std::size_t>(kRows + 1));
  const Result<TranscriptWindow> read = read_transcript_window(store, "long", std::nullopt, std::nullopt);
  ASSERT_TRUE(read.ok());
  // Asserted, not only expected, because the loop below indexes up to kRows.
  ASSERT_EQ(all.ids.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    ASSERT_EQ(all.ids[i], "m" + std::to_string(10000 + i)) << i;
#pragma GCC diagnostic pop
    // Compares the list read with the visits at each index, so both have to keep the order.
    ASSERT_EQ(read->messages[i].id, all.ids[i]) << i;
  }

  // A row that is no text fails on the reading side, one that does not
  // decode on the decoding side; the earlier row's failure is the one given.
  const auto visited_until_failure = [&] {
    // A new collector for each call, so the number returned counts the messages of this one visit
    // before it failed.
    Collect until;
    const Status status = visit_transcript_window(store, "long", std::nullopt, std::nullopt, until);
    EXPECT_FALSE(status.ok());
    // Both kinds of damage must give the same message, so a caller cannot tell on which side the
    // row failed.
    if (!status.ok()) { EXPECT_EQ(status.error().message(), decoding_stored_message_text); }
    return until.ids.size();
  };
  // X'7B7D' is a blob holding the bytes of "{}": well-formed JSON, but not of the type text. The
  // 2450 messages m10000 to m12449 come before it; the moved row is also earlier but is not
  // visited, so it does not add to the number.
  execute_sql(store, "UPDATE messages SET message_json = X'7B7D' WHERE id = 'm12450'");
  EXPECT_EQ(visited_until_failure(), 2450u);
  // This value is text and parses, but lacks the fields of a message. The damage at m12450 stays
  // in place, so the window now has both kinds, and the visit must stop after the 2300 messages
  // before the earlier one.
  execute_sql(store, "UPDATE messages SET message_json = '{\"id\":\"bad\"}' WHERE id = 'm12300'");
  EXPECT_EQ(visited_until_failure(), 2300u);
}

TEST_F(MessageReadsTest, TimesAndFinders) {
  struct Case {
    std::string chat;
    // Milliseconds, while the messages are stored with seconds: 1500.0 stands for the 1.5 of p1.
    double time_ms;
    std::string expected;
  };
  // Each lookup gives the last message at or before the time. In c5, 1999.9 is still p1 and 2000.0
  // is p2, and nothing is found before 1500. Of the two messages at 107 in main the later one,
  // tie-b, wins. A time far in the future gives u-promoted, the last by its promotion at 110.
  const Case cases[] = {
      {"c5", 1500.0, "p1"},         {"c5", 1499.999, "none"}, {"c5", 1999.9, "p1"},
      {"c5", 2000.0, "p2"},         {"main", 107000.0, "tie-b"}, {"main", 1e18, "u-promoted"},
      {"elsewhere", 1700000000123.0, "e-late"}, {"elsewhere", 1700000000122.0, "none"},
  };
  for (const Case& c : cases) {
    Result<std::optional<std::string>> found = find_message_at_time(store, c.chat, c.time_ms);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->value_or("none"), c.expected) << c.chat << " at " << c.time_ms;
  }
  // The newest over all chats, from u-after in cards2. The notice e-late has a far greater time
  // but is not from the user, so it does not count.
  EXPECT_EQ(read_last_user_message_time(store).value_or(std::nullopt), 200);
  execute_sql(store, "DELETE FROM messages WHERE author_kind = 'you'");
  // The fallback is 7 so that a failed read cannot pass for the empty result expected here; with
  // nullopt as the fallback the two would look alike.
  EXPECT_EQ(read_last_user_message_time(store).value_or(7), std::nullopt);
}

TEST_F(MessageReadsTest, ADamagedRowFailsEveryListReadThatTouchesIt) {
  // The JSON parses but holds nothing except the id, so the row fails when it is decoded, not when
  // it is fetched.
  execute_sql(store, "UPDATE messages SET message_json = '{\"id\":\"p3\"}' WHERE id = 'p3'");
  struct Count final : TranscriptVisitor {
    int visited = 0;
    void begin(std::size_t, bool) override {}
    void visit(chat::Message&) override { ++visited; }
  } count;
  const Status visited = visit_transcript_window(store, "c5", std::nullopt, std::nullopt, count);
  // p1 and p2 were already handed over when p3 failed. A visitor must therefore be ready to have
  // seen part of a window when the visit returns an error.
  EXPECT_EQ(count.visited, 2) << "the rows before the damaged one";
  // Each read is given an anchor and a limit that make it reach p3; a read that stopped short of
  // it would succeed and fail the check below.
  const std::vector<std::pair<std::string, Status>> reads = {
      {"visited transcript", visited},
      {"chat messages", status_of(read_chat_messages(store, "c5"))},
      {"transcript", status_of(read_transcript_window(store, "c5", std::nullopt, std::nullopt))},
      {"before", status_of(read_messages_before(store, "c5", std::nullopt, 5))},
      {"after", status_of(read_messages_after(store, "c5", "p1"))},
      {"recent", status_of(read_recent_after(store, "c5", "p1", 5))},
      {"texts", status_of(read_texts_in_range(store, "c5", std::nullopt, std::nullopt))},
      {"row", status_of(read_message_row(store, "c5", "p3"))},
  };
  for (const auto& [read, status] : reads) {
    ASSERT_FALSE(status.ok()) << read;
    EXPECT_EQ(status.error().message(), decoding_stored_message_text) << read;
  }
  // Only p1 and p2 lie before p3. The anchor may be the damaged row itself, since finding its
  // place does not need its JSON.
  EXPECT_TRUE(read_messages_before(store, "c5", "p3", 5).ok()) << "a page that does not reach the row";
  // A page reads one row more than it gives, to tell whether older ones lie
  // beyond; that row is decoded too, so a damaged one there fails the page.
  const struct {
    std::optional<std::string_view> before;
    std::uint64_t limit;
    // With no anchor, limit 1 fetches p5 and p4 and succeeds, while limit 2 also fetches p3 and
    // fails. Before p5, limit 1 gives p4 but looks at p3 as well, so it fails. Before p3, limit 1
    // fetches p2 and p1, and p1 only sets the "+more".
    std::string expected;
  } pages[] = {
      {std::nullopt, 1, "p5 +more"}, {std::nullopt, 2, "error"}, {"p5", 1, "error"},
      {"p4", 1, "error"},            {"p3", 1, "p2 +more"},      {"p3", 2, "p1 p2"},
  };
  for (const auto& page : pages) {
    Result<MessagePage> read = read_messages_before(store, "c5", page.before, page.limit);
    const std::string shown =
        !read.ok() ? "error" : ids(read->messages) + (read->has_more ? " +more" : "");
    EXPECT_EQ(shown, page.expected) << page.before.value_or("none") << " limit " << page.limit;
    if (!read.ok()) {
      EXPECT_EQ(read.error().message(), decoding_stored_message_text);
    }
  }
  // Of p2 to p5 only the newest is decoded here; p3 is among the omitted ones, which are merely
  // counted, so its damage does not matter.
  EXPECT_EQ(or_error<RecentMessages>(read_recent_after(store, "c5", "p1", 1),
                                     [](const RecentMessages& r) { return ids(r.messages); }),
            "p5");
  // With a limit of 3 the messages wanted are p3, p4 and p5, so the damaged row is decoded and the
  // read fails.
  EXPECT_FALSE(read_recent_after(store, "c5", "p1", 3).ok());
}

}  // namespace
}  // namespace zelto::store
