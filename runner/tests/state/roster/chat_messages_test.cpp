/*
 * Checks how a roster stores, counts, publishes and pages chat messages, with a real database and
 * a recording sealer behind the fixture. A call to store_message shows up in four places that the
 * tests compare: the message row, the unread count in the roster, the local events, and the ops
 * queued in the outbox for other devices. The fixture starts with chats c1 and c2 and an empty
 * event list, and each read of events or ops drains it, so assertions depend on the order of the
 * calls before them. Later tests cover the reduced client form, the byte budget of pages, outbox
 * slots and the full upload of all chats.
 */
#include "runner/src/state/roster/chat_messages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/src/json/write.hpp"
#include "base/src/text/byte_size.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/message_write_hook.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;

// The machine record comes first because ops are sealed only with a usable account key; without it
// the op checks here would see an empty list. The events caused by adding the bot and chats are
// dropped at the end, so a test sees just its own.
struct MessagesTest : ::testing::Test {
  MessagesTest() {
    f.give_machine_record();
    f.add_bot(AppFixture::sample_bot("b1"));
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    f.add_chat(AppFixture::sample_chat("c2", {"b1"}));
    f.take_events();
  }
  // Dereferences the lookup without a check, so the chat must still be in the roster; don't call
  // it after a test has removed that chat.
  std::uint32_t unread(std::string_view chat_id = "c1") { return find_chat(f.app(), chat_id)->unread_count; }
  // The names of the chat ops sealed since the last call.
  std::vector<std::string> take_ops() {
    std::vector<std::string> ops;
    const auto calls = f.sealer().calls_for("chat");
    // The sealer keeps all its calls, so seen_ops remembers how far earlier reads got and this
    // starts at the first new one.
    for (std::size_t i = seen_ops; i < calls.size(); ++i) {
      const std::string& text = calls[i].plaintext;
      // An op's plaintext begins with {"op":" which is 7 characters, so the name runs from index 7
      // to the next quote. For {"op":"clear_unread","chat_id":"c1"} that gives clear_unread.
      ops.push_back(text.substr(7, text.find('"', 7) - 7));
    }
    seen_ops = calls.size();
    return ops;
  }
  // Takes the message by value, so the caller's finished message stays as it was and can be stored
  // after its streaming form.
  chat::Message streaming(chat::Message message) {
    message.state = chat::StreamingState{};
    return message;
  }
  AppFixture f;
  std::size_t seen_ops = 0;
};

// Follows one reply through its life. The half-streamed form is announced but not counted; the
// finished form raises the count from 0 to 1, which is why roster.changed joins message.updated.
TEST_F(MessagesTest, StoreMessageScenarios) {
  const chat::Message reply = testing::bot_text("m1", "c1", "b1", "Hello", 10);
  EXPECT_TRUE(store_message(f.app(), streaming(reply), true).ok());
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"message.added"});
  EXPECT_EQ(unread(), 0u);
  EXPECT_TRUE(store_message(f.app(), reply, true).ok());
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"message.updated", "roster.changed"}));
  EXPECT_EQ(unread(), 1u);
  // Storing an identical message again is a success that does nothing: no event here, and no op in
  // the total checked below.
  EXPECT_TRUE(store_message(f.app(), reply, true).ok());
  EXPECT_TRUE(f.take_event_names().empty());
  chat::Message longer = reply;
  // A later edit of a reply already counted updates the row and the clients but must not count it
  // a second time, so unread stays 1 and roster.changed is absent.
  std::get<chat::TextBody>(longer.body).text = "Hello there";
  EXPECT_TRUE(store_message(f.app(), longer, true).ok());
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"message.updated"});
  EXPECT_EQ(unread(), 1u);
  // Four stores led to three ops: the streaming form, the finished form and the longer text. The
  // unchanged repeat added none.
  EXPECT_EQ(take_ops().size(), 3u);

  // A message from the user shows the chat was seen, so the count drops from 1 to 0 and
  // roster.changed follows. The last argument is false, so nothing is queued for other devices,
  // not even for the cleared count.
  EXPECT_TRUE(store_message(f.app(), testing::user_text("u1", "c1", "Thanks", 11), false).ok());
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"message.added", "roster.changed"}));
  EXPECT_EQ(unread(), 0u);
  EXPECT_TRUE(take_ops().empty());

  // A message for a chat the roster doesn't hold is dropped with an ok status, so callers can't
  // tell from the status alone that a row was written.
  EXPECT_TRUE(store_message(f.app(), testing::bot_text("m9", "ghost", "b1", "Lost", 12), true).ok());
  EXPECT_TRUE(f.take_event_names().empty());
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM messages WHERE chat_id = 'ghost'"), 0);
}

TEST_F(MessagesTest, AChatDeletedDuringTheStoreLosesTheRowAgain) {
  {
    // The hook removes c1 from the roster in memory while the message is being written, after the
    // store has already begun with the chat present. The inner block ends the hook before the
    // queries below run.
    testing::MessageWriteHook hook(f.app().store, [&] {
      f.app().roster.state.with_lock([](RosterState& s) { std::erase_if(s.chats, [](const chat::Chat& c) { return c.meta.id == "c1"; }); });
    });
    EXPECT_TRUE(store_message(f.app(), testing::bot_text("m1", "c1", "b1", "Hello", 10), true).ok());
  }
  // The store must look at the roster again after writing: the row is gone, and neither an event
  // nor an op tells of a message in a chat that no longer exists. The status is still ok.
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM messages WHERE id = 'm1'"), 0);
  EXPECT_TRUE(f.take_event_names().empty());
  EXPECT_TRUE(take_ops().empty());
}

TEST_F(MessagesTest, AFailedOpQueueRollsTheRowBackWithIt) {
  // The trigger makes inserts into the outbox fail while inserts into messages still work. This
  // splits the two writes that must succeed or fail together.
  testing::execute_sql(f.app().store,
                       "CREATE TRIGGER refuse_outbox BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'outbox full'); END");
  // The roster state also tracks applied blobs. A failed store must leave that record as it was,
  // just like the rows and the unread count.
  const auto applied_before = f.app().roster.state.copy().applied_blobs;
  testing::LogCapture logs;
  EXPECT_FALSE(store_message(f.app(), testing::bot_text("m1", "c1", "b1", "Hello", 10), true).ok());
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(unread(), 0u);
  EXPECT_EQ(f.app().roster.state.copy().applied_blobs, applied_before);
  EXPECT_TRUE(f.take_event_names().empty());
  // The failure is logged once, with both the step that failed and the database's own reason.
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("storing transcript message"), std::string::npos) << logs.lines()[0];
  EXPECT_NE(logs.lines()[0].find("outbox full"), std::string::npos) << logs.lines()[0];

  testing::execute_sql(f.app().store, "DROP TRIGGER refuse_outbox");
  // The same message now counts as new: message.added, not message.updated, and unread goes from 0
  // to 1. That holds only if the failed attempt left nothing behind in the rows or in memory.
  EXPECT_TRUE(store_message(f.app(), testing::bot_text("m1", "c1", "b1", "Hello", 10), true).ok());
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM outbox WHERE group_name = 'c1'"), 1);
  EXPECT_EQ(unread(), 1u);
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"message.added", "roster.changed"}));
  // The count was stored with the row, and a new open reads it back.
  EXPECT_NE(testing::query_text(f.app().store, "SELECT json FROM chats WHERE id = 'c1'").find("\"unread_count\":1"),
            std::string::npos);
}

TEST_F(MessagesTest, TheUpdatedEventCarriesTheClientForm) {
  chat::Message tool = testing::tool_card("t1", "c1", "b1", true, 10);
  EXPECT_TRUE(store_message(f.app(), tool, false).ok());
  // Drops the event of the first store, so the single event checked below is the update.
  f.take_events();
  std::get<chat::ToolBody>(tool.body).detail = std::string(500, 'd');
  std::get<chat::ToolBody>(tool.body).result = "a-very-large-result";
  std::get<chat::ToolBody>(tool.body).arguments = json::Object{{"path", json::Value("secret-argument")}};
  EXPECT_TRUE(store_message(f.app(), tool, false).ok());
  const auto events = f.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("message.updated"), std::string::npos);
  // The 500 characters are cut to 400. Searching with a quote on both sides proves the field is
  // exactly 400 long, and the next check finds no run of 401 anywhere in the event.
  EXPECT_NE(events[0].find("\"" + std::string(400, 'd') + "\""), std::string::npos) << events[0];
  EXPECT_EQ(events[0].find(std::string(401, 'd')), std::string::npos);
  EXPECT_EQ(events[0].find("a-very-large-result"), std::string::npos);
  EXPECT_EQ(events[0].find("secret-argument"), std::string::npos);
  // The row keeps the full message.
  EXPECT_NE(testing::query_text(f.app().store, "SELECT message_json FROM messages WHERE id = 't1'").find("a-very-large-result"),
            std::string::npos);
}

// A message arriving in the chat on screen never raises its count here, but other devices would
// count it, so they are sent a clear_unread.
TEST_F(MessagesTest, AWatchedChatStaysReadAndTellsTheOtherDevicesAfterTheUpsert) {
  set_watched_chat(f.app(), "c1");
  // Even with publishing off, the clear is still queued: the message itself needs no upload, but
  // the fact that it was read does.
  EXPECT_TRUE(store_message(f.app(), testing::bot_text("m1", "c1", "b1", "Hi", 10), false).ok());
  EXPECT_EQ(unread(), 0u);
  EXPECT_EQ(take_ops(), std::vector<std::string>{"clear_unread"});
  EXPECT_TRUE(store_message(f.app(), testing::bot_text("m2", "c1", "b1", "Hi", 10), true).ok());
  // The order matters. A device that applied the clear before the upsert would count the message
  // afterwards and show it as unread.
  EXPECT_EQ(take_ops(), (std::vector<std::string>{"upsert", "clear_unread"}));
}

TEST_F(MessagesTest, ANewBotMessageClearsItsTurnsActivity) {
  f.app().jobs.running_turns.with_lock([](auto& turns) {
    // Both turns belong to c1 but to different bots, and both start with an activity set;
    // JobActivity{} fills the optional, whereas a bare {} would leave it empty.
    turns["j1"] = jobs::RunningTurn{"c1", "b1", {}, {}, roster::JobActivity{}, {}};
    turns["j2"] = jobs::RunningTurn{"c1", "b2", {}, {}, roster::JobActivity{}, {}};
  });
  EXPECT_TRUE(store_message(f.app(), testing::bot_text("m1", "c1", "b1", "Hi", 10), false).ok());
  const auto turns = f.app().jobs.running_turns.copy();
  // The new message from b1 ends the activity shown for b1's turn alone. The turn of b2 in the
  // same chat keeps its own, so the match is on chat and bot together.
  EXPECT_FALSE(turns.at("j1").activity);
  EXPECT_TRUE(turns.at("j2").activity);
  EXPECT_EQ(f.views().announcements, 1);
  EXPECT_TRUE(store_message(f.app(), testing::bot_text("m2", "c1", "b1", "Hi", 10), false).ok());
  // The second message finds the activity already empty, so nothing changed and the views aren't
  // announced to again.
  EXPECT_EQ(f.views().announcements, 1);
}

TEST(CountsAsUnread, OnlyBotMessagesTheUserShouldSee) {
  chat::Message asking = testing::tool_card("t", "c", "b", true, 1);
  // The fourth argument of tool_card gives the card a run, which this dereference needs. The same
  // kind of card counts as unread only while its run is asking; the plain one in the list below
  // doesn't.
  std::get<chat::ToolBody>(asking.body).run->state = "asking";
  chat::Message pending = testing::permission_card("p", "c", "computer", "bash", "Run?", 1);
  // A bot author is set so that the result rests on the decision alone. The decided copy is made
  // after this and so has the same author.
  pending.author = chat::BotAuthor{"b"};
  chat::Message decided = pending;
  std::get<chat::PermissionBody>(decided.body).decision = "allowed";
  chat::Message failed = testing::bot_text("f", "c", "b", "x", 1);
  // A failed reply counts like a finished one, since it has reached its end; a streaming one
  // doesn't count yet.
  failed.state = chat::FailedState{"boom"};
  const std::pair<chat::Message, bool> cases[] = {
      {testing::bot_text("a", "c", "b", "x", 1), true},
      {failed, true},
      {[] { auto m = testing::bot_text("s", "c", "b", "x", 1); m.state = chat::StreamingState{}; return m; }(), false},
      {testing::user_text("u", "c", "x", 1), false},
      {testing::system_notice("n", "c", "x", 1), false},
      {asking, true},
      {testing::tool_card("t2", "c", "b", true, 1), false},
      {pending, true},
      {decided, false},
  };
  for (const auto& [message, unread] : cases) EXPECT_EQ(counts_as_unread(message), unread) << message.id;
}

TEST(MessageForClients, CutsHeavyParts) {
  chat::Message tool = testing::tool_card("t", "c", "b", false, 1);
  std::string detail;
  // Each é takes 2 bytes in UTF-8, so the detail is 500 characters and 1000 bytes. The cut keeps
  // 400 characters, giving the 800 bytes expected below; a cut by bytes would give another size
  // and could split a character.
  for (int i = 0; i < 500; ++i) detail += "é";
  std::get<chat::ToolBody>(tool.body).detail = detail;
  std::get<chat::ToolBody>(tool.body).result = "big";
  const auto light = std::get<chat::ToolBody>(message_for_clients(tool).body);
  EXPECT_EQ(light.detail.size(), 800u);
  EXPECT_TRUE(light.arguments.is_null());
  EXPECT_EQ(light.result, std::nullopt);

  chat::Message permission = testing::permission_card("p", "c", "computer", "bash", "Run?", 1);
  // For the computer's bash tool, clients get the command as a field of its own, cut from 9000 to
  // 8000 characters, while the full arguments are removed.
  std::string command(9000, 'x');
  std::get<chat::PermissionBody>(permission.body).arguments = json::Object{{"command", json::Value(command)}};
  const auto card = std::get<chat::PermissionBody>(message_for_clients(permission).body);
  EXPECT_EQ(card.command, std::string(8000, 'x'));
  EXPECT_TRUE(card.arguments.is_null());
  chat::Message other = testing::permission_card("p", "c", "github", "create", "Open?", 1);
  // An argument that happens to be called command isn't lifted out for another tool. The arguments
  // are dropped all the same, so this card carries neither.
  std::get<chat::PermissionBody>(other.body).arguments = json::Object{{"command", json::Value("ls")}};
  const auto plugin = std::get<chat::PermissionBody>(message_for_clients(other).body);
  EXPECT_EQ(plugin.command, std::nullopt);
  EXPECT_TRUE(plugin.arguments.is_null());
}

TEST_F(MessagesTest, PagesAndTheChatView) {
  // One more message than a chat view holds: 61 rows give 60 messages and has_more set.
  for (int i = 1; i <= 61; ++i) {
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    testing::put_message(f.app().store, testing::user_text("m" + std::to_string(i), "c1", "x", i));
#pragma GCC diagnostic pop
  }
  testing::put_message(f.app().store, testing::user_text("other", "c2", "x", 1));
  const json::Value view = chat_view(f.app(), *find_chat(f.app(), "c1"));
  EXPECT_EQ(view.as_object().find("messages")->as_array().size(), 60u);
  EXPECT_TRUE(view.as_object().find("has_more")->as_bool());
  // The message named as the page's start belongs to c2, so it doesn't limit a page of c1. The
  // page falls back to the newest messages and ends with m61.
  const MessagesPage page = page_messages(f.app(), "c1", "other", 2);
  ASSERT_EQ(page.messages.size(), 2u);
  EXPECT_EQ(page.messages.back().id, "m61");
  EXPECT_TRUE(page.has_more);
  EXPECT_FALSE(page_messages(f.app(), "c2", std::nullopt, 5).has_more);
  // c2 has one row and a limit of 5, so has_more was false just before. A stored history cursor
  // turns it true, although no further row exists locally.
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c2", 7).ok());
  EXPECT_TRUE(page_messages(f.app(), "c2", std::nullopt, 5).has_more);

  testing::LogCapture log;
  // Makes the stored JSON unreadable. The page then comes back empty with has_more false, although
  // the history cursor is still stored, so a client doesn't go on asking for pages that fail.
  testing::execute_sql(f.app().store, "UPDATE messages SET message_json = 'garbage' WHERE chat_id = 'c2'");
  const MessagesPage broken = page_messages(f.app(), "c2", std::nullopt, 5);
  EXPECT_TRUE(broken.messages.empty());
  EXPECT_FALSE(broken.has_more);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("paging transcript"), std::string::npos);
}

// Huge stored texts never make an event or reply pass the local API's 16 MiB
// frame: the client form cuts each text, a page keeps its messages within
// its budget (always its newest), and the chats of a bootstrap share one.
TEST_F(MessagesTest, PagesAndViewsStayWithinTheirByteBudget) {
  // Each text is 3 MiB, so the twenty messages of c1 hold 60 MiB and both limits come into play:
  // the cut of each text and the budget of the page.
  const std::string huge(3u << 20, 'y');
  for (int i = 1; i <= 20; ++i) {
    testing::put_message(f.app().store, testing::bot_text("h" + std::to_string(100 + i), "c1", "b1", huge, i));
  }
  testing::put_message(f.app().store, testing::bot_text("h200", "c2", "b1", huge, 1));
  const MessagesPage page = page_messages(f.app(), "c1", std::nullopt, 60);
  ASSERT_FALSE(page.messages.empty());
  // The page is filled from the newest message backwards, so when the budget runs out it is the
  // older ones that are left for the next page.
  EXPECT_EQ(page.messages.back().id, "h120");
  EXPECT_TRUE(page.has_more);
  std::size_t bytes = 0;
  for (const chat::Message& message : page.messages) {
    const std::string& text = std::get<chat::TextBody>(message.body).text;
    // A cut text is the first client_text_bytes bytes plus a note that gives the full size, so the
    // reader can tell it isn't complete.
    EXPECT_EQ(text, huge.substr(0, client_text_bytes) +
                        fmt::format(client_text_cut_note, text::format_byte_size(huge.size())));
    EXPECT_NE(text.find("it holds 3"), std::string::npos);
    std::string json;
    // Measures messages as they are written to JSON, because escaping and the other fields count
    // toward the frame too.
    chat::write_message_json(json, message);
    bytes += json.size();
  }
  EXPECT_LE(bytes, max_page_bytes);
  // The lower bound keeps the page from passing by being far too small: there must be less than
  // two cut texts' worth of room left.
  EXPECT_GT(bytes + client_text_bytes * 2, max_page_bytes);

  // One budget variable goes to both views in turn. The first chat fills it just as a page of its
  // own would, and the second has to do with what remains.
  std::size_t budget = max_page_bytes;
  const json::Value first = chat_view(f.app(), *find_chat(f.app(), "c1"), budget);
  const json::Value second = chat_view(f.app(), *find_chat(f.app(), "c2"), budget);
  EXPECT_EQ(first.as_object().find("messages")->as_array().size(), page.messages.size());
  // The second chat may end up with its one message or with none. If the message was left out,
  // has_more must be true, or a client would take the chat for empty.
  EXPECT_TRUE(second.as_object().find("messages")->as_array().size() <= 1u);
  EXPECT_TRUE(second.as_object().find("has_more")->as_bool() ||
              second.as_object().find("messages")->as_array().size() == 1u);
  EXPECT_LE(json::write_compact(first).size() + json::write_compact(second).size(), max_page_bytes + 2 * client_text_bytes);

  // A short text is left whole.
  EXPECT_EQ(message_for_clients(testing::bot_text("s", "c1", "b1", "short", 1)),
            testing::bot_text("s", "c1", "b1", "short", 1));
}

TEST_F(MessagesTest, ChatOpsGoToTheChatsGroupWithTheirSlots) {
  EXPECT_TRUE(store_message(f.app(), testing::tool_card("t1", "c1", "b1", false, 1), true).ok());
  EXPECT_TRUE(store_message(f.app(), testing::tool_card("t2", "c1", "b1", true, 2), true).ok());
  (void)remove_message(f.app(), "c1", "t1", true);
  EXPECT_TRUE(mark_chat_read(f.app(), "c1", true).ok());
  publish_chat_op(f.app(), chat::ClearUnreadOp{"c1"});
  // Group names come from chat_group_name, so the test compares against the same function and
  // doesn't repeat its format.
  const std::string group = store::chat_group_name("c1");
  // Five calls leave three rows. Ops on a message use its id as the slot and clears use read-c1,
  // so a slot holds one waiting row, and t1 keeps its place ahead of t2 even after the removal.
  // query_text returns text in single quotes, hence the quotes in the expected value.
  EXPECT_EQ(testing::query_text(f.app().store,
                                "SELECT group_concat(kind || ':' || slot_name || ':' || slot_keep_first || ':' || group_name, ' ') "
                                "FROM (SELECT * FROM outbox WHERE kind = 'chat' ORDER BY position)"),
            "'chat:t1:0:" + group + " chat:t2:0:" + group + " chat:read-c1:0:" + group + "'");
}

// Every later state of a message must replace what the relay holds for it,
// or the other Devices keep its first form: a sign-in card stays pending, a
// reply half streamed. Only a copy uploaded again leaves what the relay
// holds, so that it never covers a newer state.
TEST_F(MessagesTest, OnlyACopyUploadedAgainKeepsTheRelaysFirstBlob) {
  chat::Message sign_in = testing::permission_card("p1", "c1", "docs", "connect", "Sign in to Docs", 1);
  chat::Message allowed = sign_in;
  std::get<chat::PermissionBody>(allowed.body).decision = "allowed";
  chat::Message asked = testing::permission_card("p2", "c1", "docs", "search", "Search Docs", 2);
  const chat::Message reply = testing::bot_text("m1", "c1", "b1", "Hello", 3);
  // One message with the keep-first flag expected for each of the two upload reasons; name is
  // printed when a check fails.
  struct Case {
    const char* name;
    chat::Message message;
    bool keep_first_as_new_state;
    bool keep_first_as_copy_again;
  };
  const Case cases[] = {
      {"pending sign-in card", sign_in, false, true},
      {"allowed sign-in card", allowed, false, true},
      {"permission card", asked, false, true},
      {"streamed reply", streaming(reply), false, true},
      {"completed reply", reply, false, true},
      {"command run card", testing::tool_card("t1", "c1", "b1", true, 4), false, true},
      {"tool card without a run", testing::tool_card("t2", "c1", "b1", false, 5), false, false},
      {"user message", testing::user_text("u1", "c1", "Hi", 6), false, true},
  };
  // chat_op_entry only builds an entry and queues nothing, which is why the outbox below holds p1
  // alone after the first store. The slot must be the same for both upload reasons, otherwise a
  // copy and a newer state couldn't meet in one slot.
  for (const Case& c : cases) {
    const auto as_new = chat_op_entry(f.app(), chat::UpsertOp{c.message}, UpsertUpload::new_state);
    const auto again = chat_op_entry(f.app(), chat::UpsertOp{c.message}, UpsertUpload::copy_again);
    ASSERT_TRUE(as_new && again) << c.name;
    EXPECT_EQ(as_new->slot_keep_first, c.keep_first_as_new_state) << c.name;
    EXPECT_EQ(again->slot_keep_first, c.keep_first_as_copy_again) << c.name;
    EXPECT_EQ(as_new->slot_name, again->slot_name) << c.name;
  }

  // The roads that carry them: a card stored and decided, then every
  // message uploaded again.
  const std::string keep_first = "SELECT group_concat(slot_name || ':' || slot_keep_first, ' ') FROM outbox";
  EXPECT_TRUE(store_message(f.app(), sign_in, true).ok());
  EXPECT_EQ(testing::query_text(f.app().store, keep_first), "'p1:0'");
  // The decided card takes over the slot of the pending one, so there is still one p1 row and its
  // flag is still 0.
  EXPECT_TRUE(store_message(f.app(), allowed, true).ok());
  EXPECT_EQ(testing::query_text(f.app().store, keep_first), "'p1:0'");
  EXPECT_TRUE(store_message(f.app(), testing::tool_card("t2", "c1", "b1", false, 5), true).ok());
  // Empties the queue so that the rows read below come from the repeated upload alone.
  testing::execute_sql(f.app().store, "DELETE FROM outbox");
  reupload_chats(f.app());
  // The flag is now 1 for p1 and 0 for t2, matching the table above. The read- slots are filtered
  // out because the upload also queues a clear_unread for chats.
  EXPECT_EQ(testing::query_text(f.app().store, keep_first + " WHERE slot_name NOT LIKE 'read-%'"), "'p1:1 t2:0'");
}

TEST_F(MessagesTest, WithoutAccountKeyNothingIsPublished) {
  // This fixture has no machine record at all, the second half of the test has one with an
  // unusable key. In both cases the message is stored and announced locally as usual, and the
  // outbox stays empty.
  AppFixture bare;
  bare.add_chat(AppFixture::sample_chat("c1", {"b1"}));
  EXPECT_TRUE(store_message(bare.app(), testing::bot_text("m1", "c1", "b1", "Hi", 1), true).ok());
  EXPECT_EQ(bare.take_event_names(), (std::vector<std::string>{"message.added", "roster.changed"}));
  EXPECT_EQ(testing::query_integer(bare.app().store, "SELECT count(*) FROM outbox"), 0);

  f.app().identity.machine.with_lock([](std::optional<identity::MachineFile>& m) { m->account_dek = "not a key"; });
  testing::LogCapture log;
  EXPECT_TRUE(store_message(f.app(), testing::bot_text("m1", "c1", "b1", "Hi", 1), true).ok());
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"message.added", "roster.changed"}));
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM outbox"), 0);
  // An unusable key is no reason to log on each message, so the log must stay empty.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(MessagesTest, PromotingASteeringMessageHappensOnce) {
  // Writes the row directly, past store_message, so the checks below see only what promoting does.
  testing::put_message(f.app().store, testing::user_text("u1", "c1", "steer", 5));
  f.clock().advance(std::chrono::seconds(3));
  EXPECT_TRUE(promote_steering_message(f.app(), "c1", "u1"));
  // The first call sets promoted_at, and a message that has it is refused, as is an unknown id.
  // Three calls therefore queue a single upsert, and no local event is sent.
  EXPECT_FALSE(promote_steering_message(f.app(), "c1", "u1"));
  EXPECT_FALSE(promote_steering_message(f.app(), "c1", "nope"));
  EXPECT_TRUE(f.take_event_names().empty());
  EXPECT_EQ(take_ops(), std::vector<std::string>{"upsert"});
  EXPECT_TRUE(read_transcript_message(f.app(), "c1", "u1")->promoted_at);
}

TEST_F(MessagesTest, ReuploadPlacesClearUnreadSoTheCountsMatch) {
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 1; i <= 3; ++i) testing::put_message(f.app().store, testing::bot_text("m" + std::to_string(i), "c1", "b1", "x", i));
#pragma GCC diagnostic pop
  f.app().roster.state.with_lock([](RosterState& s) {
    // Sets the counts by hand: c1 has 2 unread among its three bot messages, c2 has none.
    for (auto& chat : s.chats) chat.unread_count = chat.meta.id == "c1" ? 2 : 0;
  });
  testing::put_message(f.app().store, testing::bot_text("n1", "c2", "b1", "x", 1));
  reupload_chats(f.app());
  std::vector<std::string> ops;
  for (const auto& call : f.sealer().calls_for("chat")) {
    // The pattern starts with a quote, so it can't match inside "chat_id". A clear_unread has no
    // id of its own and is listed as clear; otherwise the id starts 6 characters on, and the ids
    // here are 2 long.
    const auto at = call.plaintext.find("\"id\":\"");
    ops.push_back(at == std::string::npos ? "clear" : call.plaintext.substr(at + 6, 2));
  }
  // Chats in roster order: c2 was added after c1, and sample chats append.
  EXPECT_EQ(ops, (std::vector<std::string>{"m1", "clear", "m2", "m3", "n1", "clear"}));
}

TEST_F(MessagesTest, ReuploadQueuesAvatarsFirstAndSkipsMissingFilesQuietly) {
  const auto files = f.home() / "files";
  std::filesystem::create_directories(files);
  // A file is found under the home's files directory by its attachment id. att-gone gets none on
  // purpose.
  std::ofstream(files / "av-1") << "png";
  std::ofstream(files / "att-1") << "pdf";
  roster::Bot bot = AppFixture::sample_bot("b2");
  chat::Attachment avatar;
  avatar.id = "av-1";
  bot.avatar = avatar;
  f.add_bot(bot);
  chat::Message with_files = testing::bot_text("m1", "c1", "b1", "x", 1);
  chat::Attachment present;
  present.id = "att-1";
  chat::Attachment missing;
  missing.id = "att-gone";
  std::get<chat::TextBody>(with_files.body).attachments = {present, missing};
  testing::put_message(f.app().store, with_files);
  testing::LogCapture log("warn");
  reupload_chats(f.app());
  const auto calls = f.sealer().calls();
  // Expects two files and at least one further call, so the indexes below are valid.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].associated_data, "file");
  EXPECT_EQ(calls[0].plaintext, "png");
  // The attachment is sealed right after the avatar and before the message that refers to it.
  EXPECT_EQ(calls[1].plaintext, "pdf");
  // Two calls for three attachments: the missing file is skipped, its message is still uploaded,
  // and no warning is logged.
  EXPECT_EQ(f.sealer().calls_for("file").size(), 2u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(MessagesTest, PostSystemNoticeStoresAndPublishes) {
  EXPECT_TRUE(post_system_notice(f.app(), "c1", "Stopped").ok());
  // There is no roster.changed, because a system notice doesn't count as unread and leaves the
  // chat's count alone.
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"message.added"});
  EXPECT_EQ(take_ops().size(), 1u);
}

}  // namespace
}  // namespace zelto::roster
