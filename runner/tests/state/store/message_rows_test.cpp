// Message rows: derived columns, positions, upserts, history pages,
// deletion, the history cursor and the two clean-ups of a chat's data.
#include "runner/src/state/store/message_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/src/json/parse.hpp"
#include "runner/src/state/store/codemode_values.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using testing::dump_tables;
using testing::execute_sql;
using testing::query_integer;
using testing::query_text;

// Writes messages through the store's row functions and reads the tables back with raw SQL, so
// what is checked is what was stored and not what the functions report alone. GoogleTest builds a
// new fixture for each test; the folder must be declared before the store reference taken from it,
// as members are initialised in that order. The helpers hold the common path: upsert one message
// or insert a page, then compare ids with positions or a single column. A second fixture adds
// script values, cursors and outbox blobs for two chats, for the clean-ups that span tables. The
// last tests pass change stamps directly, to settle which of an upsert and a removal wins.
struct MessageRowsTest : ::testing::Test {
  testing::StoreFolder folder;
  LocalStore& store = folder.store();

  // Checks with EXPECT because a fatal ASSERT can't be used in a function that returns a value.
  // After a failed write the caller gets an empty MessageUpsert and the test runs on. Upserts that
  // need a change stamp, or are meant to fail, call upsert_message_row directly.
  MessageUpsert upsert(const chat::Message& message) {
    Result<MessageUpsert> stored = upsert_message_row(store, message);
    EXPECT_TRUE(stored.ok()) << stored.error().full_text();
    return stored.ok() ? *stored : MessageUpsert{};
  }
  // A failed ASSERT here returns from this helper only, so the calling test goes on to its next
  // check. The order of the vector matters: the first message gets the highest of the new
  // positions.
  void page(std::vector<chat::Message> newest_first) {
    const Status stored = insert_history_page(store, newest_first);
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  }
  // id:position of a chat's rows in position order.
  std::string positions(std::string_view chat) {
    // The inner SELECT does the ordering, since group_concat joins rows as they reach it. The
    // answer comes back as an SQL literal: joined text is in single quotes, and a chat without
    // rows gives NULL.
    return query_text(store, "SELECT group_concat(id || ':' || position, ' ') FROM (SELECT * FROM messages WHERE chat_id = '" +
                                 std::string(chat) + "' ORDER BY position)");
  }
  // Gives the value as an SQL literal, which is why expected text carries its own single quotes, a
  // real number shows its fraction (11 is 11.0) and a missing value is NULL.
  std::string column(std::string_view id, std::string_view name) {
    return query_text(store, "SELECT " + std::string(name) + " FROM messages WHERE id = '" + std::string(id) + "'");
  }
};

TEST_F(MessageRowsTest, DerivedColumns) {
  chat::Message promoted = testing::user_text("m-promoted", "c", "hello", 10.5);
  promoted.promoted_at = 20.25;
  chat::Message streaming = testing::bot_text("m-bot", "c", "bot-1", "partial", 11);
  streaming.state = chat::StreamingState{};
  struct Case {
    chat::Message message;
    std::string sort_at, author_kind, author_bot_id, body_kind, is_complete, text_nonempty;
  };
  // The sort time is the promotion time if there is one, else the creation time: 20.25 for the
  // message created at 10.5, 11.0 for the one never promoted. The last column is 1 just for a text
  // body with something other than white space, and U+3000 counts as white space; the handoff has
  // words of its own and still gets 0.
  const Case cases[] = {
      {promoted, "20.25", "'you'", "NULL", "'text'", "1", "1"},
      {streaming, "11.0", "'bot'", "'bot-1'", "'text'", "0", "1"},
      {testing::user_text("m-blank", "c", " \n\t \r\n", 12), "12.0", "'you'", "NULL", "'text'", "1", "0"},
      {testing::user_text("m-ideographic", "c", "\u3000", 13), "13.0", "'you'", "NULL", "'text'", "1", "0"},
      {testing::system_notice("m-notice", "c", "Joined", 14), "14.0", "'system'", "NULL", "'notice'", "1", "0"},
      {testing::handoff("m-handoff", "c", "bot-2", "please", 15), "15.0", "'bot'", "'bot-2'", "'handoff'", "1", "0"},
      {testing::tool_card("m-tool", "c", "bot-1", true, 16), "16.0", "'bot'", "'bot-1'", "'tool'", "1", "0"},
      {testing::permission_card("m-card", "c", "p", "connect", "Sign in", 17), "17.0", "'system'", "NULL",
       "'permission'", "1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.id);
    upsert(c.message);
    EXPECT_EQ(column(c.message.id, "sort_at"), c.sort_at);
    // The number goes through SQLite as well, so both sides are rendered alike: std::to_string
    // writes 10.500000, which is read as a real and comes back in the same form as the column.
    EXPECT_EQ(column(c.message.id, "created_at"), query_text(store, "SELECT " + std::to_string(c.message.created_at)));
    EXPECT_EQ(column(c.message.id, "author_kind"), c.author_kind);
    EXPECT_EQ(column(c.message.id, "author_bot_id"), c.author_bot_id);
    EXPECT_EQ(column(c.message.id, "body_kind"), c.body_kind);
    EXPECT_EQ(column(c.message.id, "is_complete"), c.is_complete);
    EXPECT_EQ(column(c.message.id, "text_nonempty"), c.text_nonempty);
    EXPECT_EQ(column(c.message.id, "message_json"), "'" + chat::message_json(c.message) + "'");
  }
  EXPECT_NE(column("m-tool", "message_json").find("\"run\":{"), std::string::npos);
  EXPECT_NE(column("m-card", "message_json").find("\"tool\":\"connect\""), std::string::npos);
}

TEST_F(MessageRowsTest, LivePositionsCountUpAndHistoryDown) {
  upsert(testing::user_text("a", "c1", "a", 1));
  upsert(testing::user_text("b", "c1", "b", 2));
  EXPECT_EQ(positions("c1"), "'a:1 b:2'");
  // A failed call falls back to false, so an error can't pass for a deletion. With b gone the
  // highest position left is 1, and the next live message takes 2 again.
  ASSERT_EQ(delete_message_row(store, "c1", "b").value_or(false), true);
  upsert(testing::user_text("c", "c1", "c", 3));
  EXPECT_EQ(positions("c1"), "'a:1 c:2'") << "max + 1 of the rows still there";

  // The page is newest first and the chat is empty, so h1 takes 0 and the older h2 takes -1. Later
  // live messages can then count up without any row being renumbered.
  page({testing::user_text("h1", "c2", "h1", 1), testing::user_text("h2", "c2", "h2", 0.5)});
  EXPECT_EQ(positions("c2"), "'h2:-1 h1:0'");

  // Opens a gap below the oldest row to show that a page counts down from the lowest position and
  // not from 0: with 5 as the lowest, n3 takes 4, n2 takes 3 and n1 takes 2.
  execute_sql(store, "UPDATE messages SET position = 5 WHERE id = 'a'; UPDATE messages SET position = 6 WHERE id = 'c'");
  page({testing::user_text("n3", "c1", "3", 0.3), testing::user_text("n2", "c1", "2", 0.2),
        testing::user_text("n1", "c1", "1", 0.1)});
  EXPECT_EQ(positions("c1"), "'n1:2 n2:3 n3:4 a:5 c:6'");
}

TEST_F(MessageRowsTest, UpsertsKeepOrMoveThePosition) {
  const chat::Message first = testing::user_text("m1", "A", "one", 1);
  EXPECT_EQ(upsert(first).previous, std::nullopt);
  chat::Message reply = testing::bot_text("m2", "A", "bot-1", "part", 2);
  reply.state = chat::StreamingState{};
  EXPECT_TRUE(upsert(reply).changed);

  // The store's count of changed rows is taken before the repeat, since the returned flag alone
  // would not show a row rewritten with the same content.
  const std::int64_t before = testing::total_changes(store);
  const MessageUpsert same = upsert(reply);
  EXPECT_FALSE(same.changed);
  // The stored copy is handed back even when nothing changed, so a caller can compare the two in
  // either case.
  EXPECT_EQ(same.previous, reply);
  EXPECT_EQ(testing::total_changes(store), before) << "an identical message writes nothing";

  chat::Message complete = reply;
  // Only the state differs here. The time stays 2, so the row is rewritten in place and keeps
  // position 2.
  complete.state = chat::CompleteState{};
  const MessageUpsert completed = upsert(complete);
  EXPECT_TRUE(completed.changed);
  EXPECT_EQ(completed.previous, reply);
  EXPECT_EQ(positions("A"), "'m1:1 m2:2'");
  EXPECT_EQ(column("m2", "is_complete"), "1");

  // A change of chat takes the message out of its old order and appends it to the new one. Coming
  // back does not restore position 1: m2 still holds 2 in chat A, so m1 gets 3.
  chat::Message moved = first;
  moved.chat_id = "B";
  upsert(moved);
  EXPECT_EQ(positions("B"), "'m1:1'") << "1 in an empty chat";
  moved.chat_id = "A";
  upsert(moved);
  EXPECT_EQ(positions("A"), "'m2:2 m1:3'");
}

// A message whose time moves later (a trigger promoted past the reply that
// ended as it came, made here or received) moves past the messages stored
// after it that now sort before it, and no further: the position order that
// chats.messages and a review read agrees with the time order of a turn's
// context, and every place stays taken once.
TEST_F(MessageRowsTest, AMessageWhoseTimeMovesLaterMovesPastWhatNowSortsBeforeIt) {
  struct Case {
    const char* name;
    double promoted_at;
    std::optional<double> reply_at;  // the promoted message's own reply, stored before the promotion
    ChangeStamp stamp;
    const char* order;
  };
  // Before the promotion the order is prev 1, trigger 2, reply 3, and answer 4 where there is one.
  // A promotion to 3 passes the reply at time 2, which drops to position 2 while the trigger takes
  // 3; an answer at 4 stays behind it. A promotion to 5 passes both, and one to 1.5 passes
  // nothing.
  const Case cases[] = {
      {"past the previous reply", 3, std::nullopt, ChangeStamp::made_here(3), "'prev:1 reply:2 trigger:3'"},
      {"received from another Device", 3, std::nullopt, ChangeStamp::received(50),
       "'prev:1 reply:2 trigger:3'"},
      {"before its own reply", 3, 4, ChangeStamp::received(50), "'prev:1 reply:2 trigger:3 answer:4'"},
      {"past its own reply too", 5, 4, ChangeStamp::made_here(5), "'prev:1 reply:2 answer:3 trigger:4'"},
      {"nothing to pass", 1.5, std::nullopt, ChangeStamp::made_here(1.5), "'prev:1 trigger:2 reply:3'"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string chat = "c" + std::to_string(++index);
    upsert(testing::user_text("prev", chat, "earlier", 0.5));
    chat::Message trigger = testing::user_text("trigger", chat, "hello", 1);
    upsert(trigger);
    upsert(testing::bot_text("reply", chat, "bot-1", "done", 2));
    if (c.reply_at) upsert(testing::bot_text("answer", chat, "bot-1", "hi", *c.reply_at));
    trigger.promoted_at = c.promoted_at;
    const Result<MessageUpsert> stored = upsert_message_row(store, trigger, c.stamp);
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
    EXPECT_TRUE(stored->changed);
    const std::string order = positions(chat);
    EXPECT_EQ(order, c.order);
    // Reads the same rows by time instead of by position. Position only breaks ties in time, so
    // the two strings match just when both orders agree.
    EXPECT_EQ(query_text(store, "SELECT group_concat(id || ':' || position, ' ') FROM (SELECT * FROM messages "
                                "WHERE chat_id = '" + chat + "' ORDER BY sort_at, position)"),
              order)
        << "time order and position order differ";
    // The same change again moves nothing.
    ASSERT_TRUE(upsert_message_row(store, trigger, ChangeStamp::received(60)).ok());
    // The repeat carries stamp 60, later than the stamp in every case, so it is not turned away as
    // old. It leaves the order alone because the trigger already stands where its time puts it.
    EXPECT_EQ(positions(chat), order);
    // Ids are unique across chats: the next case reuses them in its own.
    execute_sql(store, "DELETE FROM messages WHERE chat_id = '" + chat + "'");
  }

  // A reply stored as it starts to stream takes the time it completed at:
  // it moves past what the user sent meanwhile.
  chat::Message reply = testing::bot_text("streamed", "c-stream", "bot-1", "", 2);
  // Here the creation time itself moves, with no promotion. The reply is stored first at time 2
  // and takes position 1; once it completes at 3 it sorts after the message of 2.5 and the two
  // swap places.
  reply.state = chat::StreamingState{};
  upsert(reply);
  upsert(testing::user_text("meanwhile", "c-stream", "wait", 2.5));
  reply.created_at = 3;
  reply.state = chat::CompleteState{};
  upsert(reply);
  EXPECT_EQ(positions("c-stream"), "'meanwhile:1 streamed:2'");
}

TEST_F(MessageRowsTest, AStoredRowThatDoesNotDecodeFailsItsUpsert) {
  upsert(testing::user_text("m1", "c", "one", 1));
  // Cuts the stored JSON short. An upsert has to decode the stored copy to compare with it and
  // return it, so the damage shows even though the new message is well formed.
  execute_sql(store, "UPDATE messages SET message_json = '{\"id\":' WHERE id = 'm1'");
  // Taken after the damage, so the comparisons below prove that the failed upserts wrote nothing
  // and did not replace the broken row either.
  const std::string before = dump_tables(store);
  Result<MessageUpsert> failed = upsert_message_row(store, testing::user_text("m1", "c", "two", 2));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), decoding_stored_message_text);
  EXPECT_FALSE(failed.error().causes().empty());
  EXPECT_EQ(dump_tables(store), before);

  // Uses a new id, so this failure comes from the time that is not a number and not from the
  // broken row above.
  chat::Message not_finite = testing::user_text("m2", "c", "x", std::nan(""));
  Result<MessageUpsert> refused = upsert_message_row(store, not_finite);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(dump_tables(store), before);
}

TEST_F(MessageRowsTest, AHistoryPageOnlyMovesAStoredId) {
  chat::Message live = testing::user_text("m1", "c", "live", 5);
  live.promoted_at = 6;
  upsert(live);
  upsert(testing::user_text("m2", "c", "two", 7));
  const std::string sort_at = column("m1", "sort_at");
  // The page holds an older copy of a stored message, with other text and no promotion. Positions
  // run down from the lowest held, 1: m1 moves to 0 and h0 gets -1, while m2 keeps 2. The text and
  // sort time of the live copy must survive, or loading history would undo newer changes.
  chat::Message old_copy = testing::user_text("m1", "c", "another text", 1);
  page({old_copy, testing::user_text("h0", "c", "older", 0.5)});
  EXPECT_EQ(positions("c"), "'h0:-1 m1:0 m2:2'");
  EXPECT_EQ(column("m1", "message_json"), "'" + chat::message_json(live) + "'");
  EXPECT_EQ(column("m1", "sort_at"), sort_at);
}

TEST_F(MessageRowsTest, DeletingAndTheHistoryCursor) {
  // The fallback is the opposite of the expected answer, so a store error fails the check instead
  // of reading as "nothing deleted".
  EXPECT_EQ(delete_message_row(store, "c", "nope").value_or(true), false);
  upsert(testing::user_text("m1", "c", "one", 1));
  // The chat has to match as well as the id: naming another chat leaves the row in place, which
  // the next deletion proves by finding it.
  EXPECT_EQ(delete_message_row(store, "other", "m1").value_or(true), false);
  EXPECT_EQ(delete_message_row(store, "c", "m1").value_or(false), true);

  // There are three outcomes to tell apart: an error, no cursor and a cursor. The fallback of 7
  // stands for the error, so it can't be mistaken for a missing cursor.
  EXPECT_EQ(read_history_cursor(store, "c").value_or(7), std::nullopt);
  ASSERT_TRUE(write_history_cursor(store, "c", 42).ok());
  ASSERT_TRUE(write_history_cursor(store, "c", 17).ok());
  EXPECT_EQ(read_history_cursor(store, "c").value_or(std::nullopt), 17);
  ASSERT_TRUE(write_history_cursor(store, "c", std::nullopt).ok());
  EXPECT_EQ(read_history_cursor(store, "c").value_or(7), std::nullopt);
}

// The prune first looks whether any chat has rows; each table alone holding
// an orphan must make it prune, and an empty store stays as it is.
TEST_F(MessageRowsTest, PruningSeesAnOrphanInAnyOneTable) {
  ASSERT_TRUE(prune_orphan_chat_data(store, {}).ok());
  const auto count = [&](std::string_view table) {
    return query_text(store, "SELECT count(*) FROM " + std::string(table));
  };
  struct Case {
    std::string_view table;
    // A std::function returning void lets the writers use ASSERT. A failed ASSERT ends only the
    // writer, and the count of 1 checked after it then stops the test.
    std::function<void()> write_orphan;
  } cases[] = {
      {"messages", [&] { upsert(testing::user_text("m-gone", "gone", "hi", 1)); }},
      {"codemode_store",
       [&] {
         ASSERT_TRUE(
             write_codemode_values(store, "gone", "bot-1", codemode::StoreWrites{{}, {{"k", json::Value(1)}}}).ok());
       }},
      {"outbox",
       [&] {
         // The group name is what ties a blob to its chat; the entry has no other field that names
         // it.
         OutboxEntry grouped{"blob-gone", "chat", std::nullopt, {1}, std::nullopt, false, chat_group_name("gone")};
         ASSERT_TRUE(queue_outbox_blob(store, grouped, RosterState{}).ok());
       }},
  };
  // Each round ends with its table empty again, so in the next round the orphan sits in one table
  // alone. A look that missed a table would leave its row and the count would stay 1.
  for (const Case& c : cases) {
    c.write_orphan();
    ASSERT_EQ(count(c.table), "1") << c.table;
    ASSERT_TRUE(prune_orphan_chat_data(store, {}).ok()) << c.table;
    EXPECT_EQ(count(c.table), "0") << c.table;
  }
}

// Messages, script values, a cursor and outbox rows of two chats, one with
// an id that is not a plain key.
struct ChatDataTest : MessageRowsTest {
  const std::string odd_chat = "chat/odd";
  // Runs before each test of this fixture, after the store is open. Both chats get the same set of
  // rows, so whatever differs after a clean-up comes from the chat's id or its place in the
  // roster.
  void SetUp() override {
    for (const std::string& chat : {std::string("chat-1"), odd_chat}) {
      upsert(testing::user_text("m-" + chat, chat, "hi", 1));
      ASSERT_TRUE(write_codemode_values(store, chat, "bot-1", codemode::StoreWrites{{}, {{"k", json::Value(1)}}}).ok());
      ASSERT_TRUE(write_history_cursor(store, chat, 9).ok());
      OutboxEntry grouped{"blob-" + chat, "chat", std::nullopt, {1}, std::nullopt, false, chat_group_name(chat)};
      ASSERT_TRUE(queue_outbox_blob(store, grouped, RosterState{}).ok());
    }
    // Belongs to no chat. It must outlast each clean-up below, so it appears in every expected
    // outbox list.
    OutboxEntry ungrouped{"blob-roster", "roster", std::nullopt, {2}, "roster", true, std::nullopt};
    ASSERT_TRUE(queue_outbox_blob(store, ungrouped, RosterState{}).ok());
  }
  // Sorts by the table's first column, whatever key is shown, to give the joined text a fixed
  // order. An empty table gives NULL.
  std::string rows(std::string_view table, std::string_view key) {
    return query_text(store, "SELECT group_concat(" + std::string(key) + ", ' ') FROM (SELECT * FROM " +
                                 std::string(table) + " ORDER BY 1)");
  }
};

// A plain id is its own group name, while the id with a slash becomes a name of 64 characters.
// Code that matches blobs to chats therefore has to compare group names and not raw ids.
TEST_F(ChatDataTest, TheGroupNameOfAChat) {
  EXPECT_EQ(chat_group_name("chat-1"), "chat-1");
  EXPECT_EQ(chat_group_name(odd_chat).size(), 64u);
}

TEST_F(ChatDataTest, PruningKeepsOnlyTheRostersChats) {
  // Keeps the chat whose group name differs from its id. A prune that compared the outbox's groups
  // with raw ids would drop this chat's blob.
  const std::vector<std::string> roster = {odd_chat};
  ASSERT_TRUE(prune_orphan_chat_data(store, roster).ok());
  EXPECT_EQ(rows("messages", "id"), "'m-chat/odd'");
  EXPECT_EQ(rows("codemode_store", "chat_id"), "'chat/odd'");
  EXPECT_EQ(rows("outbox", "id"), "'blob-chat/odd blob-roster'");

  ASSERT_TRUE(prune_orphan_chat_data(store, {}).ok());
  EXPECT_EQ(rows("messages", "id"), "NULL");
  EXPECT_EQ(rows("codemode_store", "chat_id"), "NULL");
  EXPECT_EQ(rows("outbox", "id"), "'blob-roster'") << "ungrouped rows stay";
  EXPECT_EQ(rows("chat_history", "chat_id"), "'chat-1 chat/odd'") << "cursors are not pruned";
}

TEST_F(ChatDataTest, PruningFindsEveryChatAmongManyRowsEach) {
  // Ids that sort close together, several messages and values each, so a
  // walk that skipped from one chat to the next would show a gap.
  const std::vector<std::string> chats = {"chat-10", "chat-2", "chat-20", "chat-2a", "chat-3"};
  for (const std::string& chat : chats) {
    for (int n = 0; n < 3; ++n) upsert(testing::user_text("m-" + chat + "-" + std::to_string(n), chat, "hi", n));
    for (const std::string bot : {"bot-1", "bot-2"})
      ASSERT_TRUE(write_codemode_values(store, chat, bot,
                                        codemode::StoreWrites{{}, {{"a", json::Value(1)}, {"b", json::Value(2)}}})
                      .ok());
  }
  // Two kept ids lie next to dropped ones: chat-2 is a prefix of both chat-20, which goes, and
  // chat-2a, which stays. A match by prefix would keep too much.
  const std::vector<std::string> roster = {"chat-1", "chat-2", "chat-2a"};
  ASSERT_TRUE(prune_orphan_chat_data(store, roster).ok());
  EXPECT_EQ(query_text(store, "SELECT group_concat(chat_id, ' ') FROM (SELECT DISTINCT chat_id FROM messages ORDER BY 1)"),
            "'chat-1 chat-2 chat-2a'");
  // One message of chat-1 from SetUp and three each of chat-2 and chat-2a make 7.
  EXPECT_EQ(query_text(store, "SELECT count(*) FROM messages"), "7");
  EXPECT_EQ(
      query_text(store, "SELECT group_concat(chat_id, ' ') FROM (SELECT DISTINCT chat_id FROM codemode_store ORDER BY 1)"),
      "'chat-1 chat-2 chat-2a'");
  // There is a row for each chat, bot and key: one for chat-1, and two bots with two keys each, so
  // four, for chat-2 and for chat-2a, which makes 9.
  EXPECT_EQ(query_text(store, "SELECT count(*) FROM codemode_store"), "9");
}

TEST_F(ChatDataTest, ARosterSaveDropsTheRemovedChatsData) {
  RosterState state = testing::sample_state(3);
  // A removed chat that has no rows is not an error, so the list may name chats the store never
  // held.
  const std::vector<std::string> removed = {odd_chat, "never-there"};
  ASSERT_TRUE(save_roster_dropping_chats(store, state, removed).ok());
  EXPECT_EQ(load_local_store(store).value_or(RosterState{}), state);
  EXPECT_EQ(rows("messages", "id"), "'m-chat-1'");
  // The cursor goes too, unlike in a prune, which leaves cursors alone.
  EXPECT_EQ(rows("chat_history", "chat_id"), "'chat-1'");
  EXPECT_EQ(rows("codemode_store", "chat_id"), "'chat-1'");
  EXPECT_EQ(rows("outbox", "id"), "'blob-chat-1 blob-roster'");

  // One transaction: a failing roster write keeps the chat's data too.
  const std::string before = dump_tables(store);
  RosterState bad = state;
  // A creation time that is not a number makes the roster write fail. The equal dump afterwards
  // shows that neither the roster nor the rows of chat-1 were touched.
  bad.bots[0].created_at = std::nan("");
  const std::vector<std::string> chat_1 = {"chat-1"};
  EXPECT_FALSE(save_roster_dropping_chats(store, bad, chat_1).ok());
  EXPECT_EQ(dump_tables(store), before);
}

// A removal is marked with a stamp past the stored change's, the marks
// stay bounded to the newest, and an old change finds the mark; a history
// page does not bring a removed message back either.
TEST_F(MessageRowsTest, RemovalsAreMarkedPastTheRowsStampAndTheNewestMarksStay) {
  ASSERT_TRUE(upsert_message_row(store, testing::user_text("m1", "c", "one", 1), ChangeStamp::received(500)).ok());
  // The local clock says 100 while the row's stamp is 500. Marking the removal at 100 would let
  // the row's own change bring the message back, so the mark goes just past the row: 500.001.
  ASSERT_TRUE(remove_message_row(store, "c", "m1", ChangeStamp::made_here(100), 100).value().deleted);
  EXPECT_EQ(query_text(store, "SELECT at FROM removed_messages WHERE id = 'm1'"), "500.001");
  // The stamp equals the mark, and a tie goes to the removal. A refusal is a normal result with a
  // flag and not an error, so callers must look at the flag.
  const Result<MessageUpsert> again =
      upsert_message_row(store, testing::user_text("m1", "c", "one", 1), ChangeStamp::received(500.001));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->refused);
  page({testing::user_text("m1", "c", "one", 1)});
  EXPECT_EQ(query_integer(store, "SELECT count(*) FROM messages"), 0);

  // Removing ids that have no row still leaves marks. With the mark of m1 at 500.001 there are six
  // more than the limit, so the six oldest go: m1 and gone-0 to gone-4. That makes gone-5 the
  // oldest one kept.
  for (std::size_t i = 0; i < max_removed_messages + 5; ++i) {
    const double now = 1000.0 + static_cast<double>(i);
    ASSERT_TRUE(remove_message_row(store, "c", "gone-" + std::to_string(i), ChangeStamp::made_here(now), now).ok());
  }
  EXPECT_EQ(query_integer(store, "SELECT count(*) FROM removed_messages"),
            static_cast<std::int64_t>(max_removed_messages));
  EXPECT_EQ(query_integer(store, "SELECT count(*) FROM removed_messages WHERE id = 'gone-5'"), 1);
  EXPECT_EQ(query_integer(store, "SELECT count(*) FROM removed_messages WHERE id = 'gone-4'"), 0);
}

// Each removal against what is held of the message: its row's stamp, and
// a removal mark from before a newer change brought it back. A stamped
// removal older than the row is refused, so an old one listed again keeps
// a message brought back by a newer change; one of the row's own stamp
// wins, as the removal does against an upsert of its stamp. An unstamped
// removal goes on deleting, but for a row brought back after a removal,
// and does not move the mark of a message already removed.
TEST_F(MessageRowsTest, ARemovalOlderThanTheCopyHeldIsRefused) {
  // What the store holds before the removal. A row is stamped 500 where it has a stamp;
  // brought_back was stored at 300, removed at 400 and stored again at 500, so it has a row and an
  // older mark; mark_only stops after the removal.
  enum class Row { none, unstamped, stamped, brought_back, mark_only };
  struct Case {
    std::string name;
    Row row;
    ChangeStamp removal;
    bool deleted;
    bool refused;
    std::string mark;  // the removal mark after it
  };
  constexpr double now = 100;
  // A received stamp that wins is kept as the mark, as with 600.0, while a removal made here is
  // lifted past the row to 500.001. Without a stamp the mark is the row's stamp plus 0.001, or the
  // current time of 100 if the row has none. With no row, neither flag is set, yet a mark is
  // written, and an older removal never lowers one: 300 against 400 leaves 400.
  const Case cases[] = {
      {"made here, the clock behind the row", Row::stamped, ChangeStamp::made_here(now), true, false, "500.001"},
      {"made here, a row brought back", Row::brought_back, ChangeStamp::made_here(now), true, false, "500.001"},
      {"stamped, newer than the row", Row::stamped, ChangeStamp::received(600), true, false, "600.0"},
      {"stamped, the row's stamp", Row::stamped, ChangeStamp::received(500), true, false, "500.0"},
      {"stamped, older than the row", Row::stamped, ChangeStamp::received(450), false, true, "NULL"},
      {"stamped, over an unstamped row", Row::unstamped, ChangeStamp::received(450), true, false, "450.0"},
      {"stamped, the old removal of a row brought back", Row::brought_back, ChangeStamp::received(400), false, true,
       "400.0"},
      {"stamped, no row and older than the mark", Row::mark_only, ChangeStamp::received(300), false, false, "400.0"},
      {"stamped, no row", Row::none, ChangeStamp::received(300), false, false, "300.0"},
      {"unstamped, a stamped row", Row::stamped, ChangeStamp::received(std::nullopt), true, false, "500.001"},
      {"unstamped, an unstamped row", Row::unstamped, ChangeStamp::received(std::nullopt), true, false, "100.0"},
      {"unstamped, a row brought back", Row::brought_back, ChangeStamp::received(std::nullopt), false, true, "400.0"},
      {"unstamped, no row and a mark", Row::mark_only, ChangeStamp::received(std::nullopt), false, false, "400.0"},
      {"unstamped, no row", Row::none, ChangeStamp::received(std::nullopt), false, false, "100.0"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id for each case keeps the marks apart, as all cases share one store and one chat.
    const std::string id = "m" + std::to_string(++index);
    const chat::Message message = testing::user_text(id, "c", "text", 1);
    const auto received = [&](std::optional<double> at) {
      ASSERT_TRUE(upsert_message_row(store, message, ChangeStamp::received(at)).ok());
    };
    if (c.row == Row::unstamped) received(std::nullopt);
    if (c.row == Row::stamped) received(500);
    if (c.row == Row::brought_back || c.row == Row::mark_only) {
      received(300);
      ASSERT_TRUE(remove_message_row(store, "c", id, ChangeStamp::received(400), now).value().deleted);
      if (c.row == Row::brought_back) received(500);
    }
    const Result<MessageRemoval> removal = remove_message_row(store, "c", id, c.removal, now);
    ASSERT_TRUE(removal.ok()) << removal.error().full_text();
    EXPECT_EQ(removal->deleted, c.deleted);
    EXPECT_EQ(removal->refused, c.refused);
    const bool row_held = c.row != Row::none && c.row != Row::mark_only && !c.deleted;
    EXPECT_EQ(query_integer(store, "SELECT count(*) FROM messages WHERE id = '" + id + "'"), row_held ? 1 : 0);
    EXPECT_EQ(query_text(store, "SELECT at FROM removed_messages WHERE id = '" + id + "'"), c.mark);
    // The result's time is compared only for a removal that was not refused. It is the mark that
    // stands afterwards and not always the stamp passed in: removing at 300 over a mark of 400
    // reports 400.
    if (!c.refused) {
      EXPECT_EQ(query_text(store, "SELECT " + std::to_string(removal->at)), c.mark);
    }
  }
}

}  // namespace
}  // namespace zelto::store
