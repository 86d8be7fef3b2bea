/*
 * Checks the life of a chat in the roster: creating, changing, reading and deleting it, adding up
 * its usage, and the marks and gates that order its turns. Changes are followed through the roster
 * in memory, the stored rows and the local events, because a call may alter one and leave another
 * alone. Event lists are drained on reading, so the order of calls within a test matters. The last
 * tests cover turns directly: a mark names the job now running in a chat, and a shared lock lets
 * one turn at a time through.
 */
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_changes.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/chat_rows_check.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;

// Eight bots are added because a group takes at most six, so tests can ask for more than fit and
// still name real bots. No machine record is given, so a test that checks sealed ops must add it
// itself.
struct ChatsTest : ::testing::Test {
  ChatsTest() {
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    for (int i = 1; i <= 8; ++i) f.add_bot(AppFixture::sample_bot("b" + std::to_string(i), "Bot " + std::to_string(i)));
#pragma GCC diagnostic pop
  }
  // Gives the ids b1 up to the count, in the order the fixture adds them. The roster knows them up
  // to 8.
  std::vector<std::string> bots(int count) {
    std::vector<std::string> ids;
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    for (int i = 1; i <= count; ++i) ids.push_back("b" + std::to_string(i));
#pragma GCC diagnostic pop
    return ids;
  }
  // Leaves the id unset, so create_chat makes one; a test that wants an existing chat sets it
  // afterwards.
  chat::ChatMeta request(std::string kind, std::vector<std::string> bot_ids) {
    chat::ChatMeta meta;
    meta.kind = std::move(kind);
    meta.bot_ids = std::move(bot_ids);
    return meta;
  }
  AppFixture f;
};

TEST_F(ChatsTest, CreateChatShapesTheRequest) {
  // The kind channel is turned into group, the eight bots are cut to the first six, and the first
  // of them becomes the owner.
  auto channel = create_chat(f.app(), request("channel", bots(8)));
  ASSERT_TRUE(channel.ok());
  EXPECT_EQ(channel->meta.kind, "group");
  EXPECT_EQ(channel->meta.bot_ids, bots(6));
  EXPECT_EQ(channel->meta.owner_bot_id, "b1");
  EXPECT_TRUE(channel->meta.id.starts_with("chat-"));
  // The prefix chat- has 5 characters, so 8 more follow it.
  EXPECT_EQ(channel->meta.id.size(), 13u);

  // A direct chat has one bot and no title of its own: the second bot and the title are dropped
  // without an error.
  chat::ChatMeta dm = request("dm", bots(2));
  dm.title = "Ignored";
  auto direct = create_chat(f.app(), dm);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->meta.title, std::nullopt);
  EXPECT_EQ(direct->meta.bot_ids, bots(1));
  // New chats go to the front of the list, so the newest one is first.
  EXPECT_EQ(f.app().roster.state.copy().chats.front().meta.id, direct->meta.id);
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"roster.changed", "roster.changed"}));

  EXPECT_EQ(create_chat(f.app(), request("group", {})).error().message(), "A chat needs at least one bot");
  // A request with one known and one unknown bot must fail as a whole; the copy proves that
  // nothing of it reached the roster.
  const auto before = f.app().roster.state.copy();
  EXPECT_EQ(create_chat(f.app(), request("group", {"b1", "ghost"})).error().message(), "Unknown bot ghost");
  EXPECT_EQ(f.app().roster.state.copy(), before);

  chat::ChatMeta again = request("group", bots(3));
  // With an id already in the roster the call returns that chat as it stands. The three bots asked
  // for don't replace its six, and no event is sent, so a repeated request does no harm.
  again.id = channel->meta.id;
  auto existing = create_chat(f.app(), again);
  EXPECT_EQ(*existing, *channel);
  EXPECT_TRUE(f.take_event_names().empty());
}

TEST_F(ChatsTest, TheUpdateFamilyCommitsEvenWithoutAChange) {
  chat::Chat group = AppFixture::sample_chat("g", bots(5));
  group.meta.owner_bot_id = "b1";
  f.add_chat(group);
  f.add_chat(AppFixture::sample_chat("dm", bots(1)));
  // Looks the chat up afresh at each call, so a check sees the state after its step and not an old
  // copy. The chat must exist.
  const auto meta = [&](std::string_view id) { return find_chat(f.app(), id)->meta; };
  struct Step {
    const char* name;
    std::function<Status()> call;
    std::function<void()> check;
  };
  app::App& app = f.app();
  // The steps build on each other and can't be reordered: the sixth bot has to be in before the
  // seventh is refused, and removing b1 expects b2 to b6 to remain.
  const Step steps[] = {
      {"pin toggles", [&] { return pin_chat(app, "g", std::nullopt); }, [&] { EXPECT_TRUE(meta("g").is_pinned); }},
      {"pin toggles back", [&] { return pin_chat(app, "g", std::nullopt); }, [&] { EXPECT_FALSE(meta("g").is_pinned); }},
      {"add sixth", [&] { return add_chat_bot(app, "g", "b6"); }, [&] { EXPECT_EQ(meta("g").bot_ids, bots(6)); }},
      {"no seventh", [&] { return add_chat_bot(app, "g", "b7"); }, [&] { EXPECT_EQ(meta("g").bot_ids, bots(6)); }},
      {"not to a dm", [&] { return add_chat_bot(app, "dm", "b2"); }, [&] { EXPECT_EQ(meta("dm").bot_ids, bots(1)); }},
      {"remove owner", [&] { return remove_chat_bot(app, "g", "b1"); }, [&] {
         EXPECT_EQ(meta("g").bot_ids, (std::vector<std::string>{"b2", "b3", "b4", "b5", "b6"}));
         // When the owner leaves, the first remaining bot takes over, so the group isn't left with
         // an owner outside it.
         EXPECT_EQ(meta("g").owner_bot_id, "b2");
       }},
      {"owner unchecked", [&] { return set_chat_owner(app, "dm", "b9"); }, [&] { EXPECT_EQ(meta("dm").owner_bot_id, "b9"); }},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.call().ok()) << step.name;
    step.check();
    // Also holds for steps that change nothing, such as the seventh bot or a second bot for a
    // direct chat: they return ok and still announce the roster.
    EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"}) << step.name;
  }
  // Calls that fail are different from calls that change nothing: they return an error and send no
  // event.
  EXPECT_EQ(pin_chat(app, "nope", true).error().message(), "Unknown chat");
  EXPECT_EQ(rename_chat(app, "dm", "x").error().message(), "Only group chats can be renamed");
  EXPECT_EQ(rename_chat(app, "nope", "x").error().message(), "Unknown chat");
  EXPECT_TRUE(f.take_event_names().empty());
}

TEST_F(ChatsTest, RemovingTheOnlyBotOfAGroupChangesNothing) {
  chat::Chat solo = AppFixture::sample_chat("g", bots(1));
  // Makes it a group explicitly, since the rule under test concerns groups. The last bot can't be
  // removed: the call is ok but the list stays as it was, so a group always keeps a bot.
  solo.meta.kind = "group";
  f.add_chat(solo);
  ASSERT_TRUE(remove_chat_bot(f.app(), "g", "b1").ok());
  EXPECT_EQ(find_chat(f.app(), "g")->meta.bot_ids, bots(1));
}

TEST_F(ChatsTest, DeleteChatDropsItsRowsAndAnnouncesEvenForAnUnknownId) {
  f.add_chat(AppFixture::sample_chat("c1", bots(1)));
  // Stores the chat first, so that the count of 0 after the deletion shows a row really removed.
  EXPECT_TRUE(save_state(f.app()).ok());
  CancellationToken turn;
  // The map gets a copy of the token that shares its state with turn, so the cancellation done by
  // delete_chat can be seen here.
  f.app().jobs.running_turns.with_lock([&](auto& turns) { turns["job-1"] = jobs::RunningTurn{"c1", "b1", {}, {}, {}, turn}; });
  EXPECT_TRUE(delete_chat(f.app(), "c1").ok());
  EXPECT_TRUE(turn.is_cancelled());
  EXPECT_FALSE(find_chat(f.app(), "c1"));
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM chats"), 0);
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"chat.removed", "roster.changed"}));
  // An unknown id gets the same answer and the same events as a known one.
  EXPECT_TRUE(delete_chat(f.app(), "ghost").ok());
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"chat.removed", "roster.changed"}));
  // The group name is recorded for both ids, including the one the roster never held, so its group
  // can be deleted even when the chat is unknown here.
  EXPECT_EQ(f.app().roster.state.copy().group_deletes,
            (std::vector<std::string>{store::chat_group_name("c1"), store::chat_group_name("ghost")}));
}

TEST_F(ChatsTest, DeleteChatLeavesNoRowsOfTheChatAsTheShellSees) {
  f.add_chat(AppFixture::sample_chat("c1", bots(1)));
  f.add_chat(AppFixture::sample_chat("c2", bots(1)));
  EXPECT_TRUE(save_state(f.app()).ok());
  // Both chats get a message and side rows, so c2 shows that the deletion is limited to the chat
  // named.
  for (const char* chat : {"c1", "c2"}) {
    testing::put_message(f.app().store, testing::bot_text(std::string("m-") + chat, chat, "b1", "Hi", 1));
    testing::put_chat_side_rows(f.app().store, chat);
  }
  EXPECT_TRUE(delete_chat(f.app(), "c1").ok());
  // Reads the database by its path and not through the app's store. One number is given per kind
  // of row: all four are 0 for c1 and still 1 for c2.
  EXPECT_EQ(testing::shell_chat_row_counts(f.app().store.path(), "c1"), "0 0 0 0");
  EXPECT_EQ(testing::shell_chat_row_counts(f.app().store.path(), "c2"), "1 1 1 1");
}

TEST_F(ChatsTest, MarkChatReadClearsOnlyACount) {
  f.give_machine_record();
  chat::Chat chat = AppFixture::sample_chat("c1", bots(1));
  chat.unread_count = 3;
  f.add_chat(chat);
  EXPECT_TRUE(mark_chat_read(f.app(), "c1", true).ok());
  EXPECT_EQ(find_chat(f.app(), "c1")->unread_count, 0u);
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"});
  // Reading a chat sends other devices just the small clear_unread op and no roster upload.
  EXPECT_TRUE(f.sealer().calls_for("roster").empty());
  ASSERT_EQ(f.sealer().calls_for("chat").size(), 1u);
  EXPECT_EQ(f.sealer().calls_for("chat")[0].plaintext, R"({"op":"clear_unread","chat_id":"c1"})");
  // With the count already 0 there is nothing to clear, so the second call is ok but sends no
  // event.
  EXPECT_TRUE(mark_chat_read(f.app(), "c1", true).ok());
  EXPECT_TRUE(f.take_event_names().empty());
}

TEST_F(ChatsTest, UsageAddsOneReplyAndCompactionsKeepOnePerBot) {
  f.add_chat(AppFixture::sample_chat("c1", bots(1)));
  // Each report adds 15 to the input count, 5 to the output, 3 to the cache reads and 0.5 to the
  // cost, so two reports give 30, 10, 6 and 1.0.
  chat::TurnUsage usage{10, 5, 3, 2, 0, 0.5};
  set_chat_usage(f.app(), "c1", "m1", usage, 1000);
  usage.total_tokens = 100;
  set_chat_usage(f.app(), "c1", "m2", usage, 1000);
  const chat::ChatUsage account = *find_chat(f.app(), "c1")->usage;
  // The context size isn't added up like the others: 100 is the total_tokens of the second report.
  // The model too is the one reported last.
  EXPECT_EQ(account.context_tokens, 100u);
  EXPECT_EQ(account.input_tokens, 30u);
  EXPECT_EQ(account.output_tokens, 10u);
  EXPECT_EQ(account.cache_read_tokens, 6u);
  EXPECT_DOUBLE_EQ(account.cost_usd, 1.0);
  EXPECT_EQ(account.turns, 2u);
  EXPECT_EQ(account.model, "m2");
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"chat.usage", "chat.usage"}));

  chat::Compaction first;
  first.bot_id = "b1";
  first.summary = "one";
  set_chat_compaction(f.app(), "c1", "b1", first);
  first.summary = "two";
  // A bot has at most one compaction per chat: the second replaces the first, and nullopt removes
  // it. None of this sends an event.
  set_chat_compaction(f.app(), "c1", "b1", first);
  ASSERT_EQ(find_chat(f.app(), "c1")->compactions.size(), 1u);
  EXPECT_EQ(find_chat(f.app(), "c1")->compactions[0].summary, "two");
  set_chat_compaction(f.app(), "c1", "b1", std::nullopt);
  EXPECT_TRUE(find_chat(f.app(), "c1")->compactions.empty());
  EXPECT_TRUE(f.take_event_names().empty());
}

// Usage rewrites its chat's stored row alone; a chat whose row a removal
// took meanwhile is not written back by a turn still reporting usage.
TEST_F(ChatsTest, UsageStoresItsChatsRowAndBringsNoRemovedChatBack) {
  f.add_chat(AppFixture::sample_chat("c1", bots(1)));
  f.add_chat(AppFixture::sample_chat("c2", bots(1)));
  ASSERT_TRUE(save_state(f.app()).ok());
  const chat::TurnUsage usage{10, 5, 3, 2, 0, 0.5};
  set_chat_usage(f.app(), "c1", "m1", usage, 1000);
  auto stored = store::load_local_store(f.app().store);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->chats.size(), 2u);
  ASSERT_TRUE(stored->chats[0].usage.has_value());
  EXPECT_EQ(stored->chats[0].usage->input_tokens, 15u);
  EXPECT_FALSE(stored->chats[1].usage.has_value());

  // Takes the row of c2 away behind the roster's back; the chat is still in memory, as when a turn
  // goes on reporting during a removal.
  ASSERT_TRUE(f.app().store.with_connection([](sqlite::Connection& connection) {
    return connection.execute("DELETE FROM chats WHERE id = 'c2'");
  }).ok());
  // The stored row may only be updated, not inserted, or the removed chat would return at the next
  // load. The event is still sent, since the chat is in memory.
  set_chat_usage(f.app(), "c2", "m1", usage, 1000);
  stored = store::load_local_store(f.app().store);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->chats.size(), 1u);
  EXPECT_EQ(stored->chats[0].meta.id, "c1");
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"chat.usage", "chat.usage"}));
}

TEST_F(ChatsTest, JoinNamesPrefersAGroupTitle) {
  // A bot id that the roster doesn't know is shown as it is, so the list keeps its length and
  // order.
  chat::Chat chat = AppFixture::sample_chat("g", {"b1", "ghost", "b2"});
  EXPECT_EQ(join_names(f.app(), chat), "Bot 1, ghost, Bot 2");
  chat.meta.title = "  Team  ";
  EXPECT_EQ(join_names(f.app(), chat), "Team");
  // The title is trimmed before it is judged, so one made of spaces counts as none and the bot
  // names are used.
  chat.meta.title = " ";
  EXPECT_EQ(join_names(f.app(), chat), "Bot 1, ghost, Bot 2");
}

TEST_F(ChatsTest, TurnMarksSurviveAStaleUnmark) {
  jobs::mark_chat_turn(f.app(), "c1", "job-1", std::nullopt);
  jobs::mark_chat_turn(f.app(), "c1", "job-2", std::nullopt);
  // The end of job-1 comes after job-2 has taken over the chat's mark. Unmarking compares the job
  // id; going by the chat alone would wipe the mark of the turn still running.
  jobs::unmark_chat_turn(f.app(), "c1", "job-1");
  EXPECT_EQ(f.app().jobs.chat_turn_marks.copy().at("c1").job_id, "job-2");
  jobs::unmark_chat_turn(f.app(), "c1", "job-2");
  EXPECT_TRUE(f.app().jobs.chat_turn_marks.copy().empty());
  // Both calls must return the same gate. With a new one each time, two turns of a chat would lock
  // different mutexes and run side by side.
  EXPECT_EQ(jobs::chat_turn_gate(f.app(), "c1"), jobs::chat_turn_gate(f.app(), "c1"));
}

// The gate is passed by value so the coroutine keeps it alive while it waits; order is a reference
// and must outlive the task. The lock is held until the coroutine ends, which then lets the next
// waiter in.
Task<void> take_gate(std::shared_ptr<AsyncMutex> gate, std::vector<int>& order, int who) {
  auto held = co_await gate->lock();
  order.push_back(who);
}

TEST_F(ChatsTest, TheTurnGateServesWaitersInArrivalOrder) {
  testing::TestLoop loop;
  std::vector<int> order;
  auto gate = jobs::chat_turn_gate(f.app(), "c1");
  // Holds the gate first, so that all three tasks have to queue up; the empty order after the
  // first run shows that none got through.
  auto first = gate->try_lock();
  ASSERT_TRUE(first);
  auto a = loop.start(take_gate(jobs::chat_turn_gate(f.app(), "c1"), order, 1));
  auto b = loop.start(take_gate(jobs::chat_turn_gate(f.app(), "c1"), order, 2));
  auto c = loop.start(take_gate(jobs::chat_turn_gate(f.app(), "c1"), order, 3));
  loop.run_until_idle();
  EXPECT_TRUE(order.empty());
  // Releases the gate. A single run of the loop is then enough for all three, each passing it on
  // to the next in the order they were started.
  first.reset();
  loop.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace zelto::roster
