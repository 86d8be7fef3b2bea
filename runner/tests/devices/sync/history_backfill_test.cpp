/*
 * Drives the loading of older chat messages from the relay's group pages, both directly and
 * through chats.messages. Each test stores a cursor for a chat, lets the fake relay answer from a
 * scripted reply or from its own group slots, and then checks the stored messages, the requested
 * targets or the cursor. The cursor is the exclusive upper bound of the next page: it moves down
 * to the lowest place received, and is cleared when nothing older is left. A history lock makes
 * concurrent loads take turns, so that each starts from the cursor the one before it wrote.
 */
#include "runner/src/devices/sync/history_backfill.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/api/local_api/message_methods.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/support/blob_factory.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using Ids = std::vector<std::string>;
using testing::FakeReply;

FakeReply page_reply(const std::string& body) {
  return FakeReply::with_body(200, body, {{"content-type", "application/json"}});
}

// Writes a group page body by hand for scripted replies; tests that use add_group_slot let the
// fake relay build its pages. Only id, kind and ciphertext are taken from a blob: its times and
// sequence numbers become 0 and its recipient null.
std::string page_json(const std::vector<roster::GroupSlot>& slots, bool has_more) {
  json::Array listed;
  for (const roster::GroupSlot& slot : slots) {
    json::Array blobs;
    for (const roster::BlobIn& blob : slot.blobs) {
      blobs.push_back(json::Value(json::Object{{"ciphertext", json::Value(blob.ciphertext)},
                                               {"created_at", json::Value(0)},
                                               {"id", json::Value(blob.id)},
                                               {"kind", json::Value(blob.kind)},
                                               {"recipient_machine_pubkey", json::Value()},
                                               {"seq", json::Value(0)}}));
    }
    listed.push_back(json::Value(json::Object{{"blobs", json::Value(std::move(blobs))},
                                              {"place", json::Value(static_cast<long long>(slot.place))}}));
  }
  return json::write_compact(
      json::Value(json::Object{{"has_more", json::Value(has_more)}, {"slots", json::Value(std::move(listed))}}));
}

struct HistoryBackfill : testing_support::SyncSetup, ::testing::Test {
  // Reads machine from the SyncSetup base, which is constructed before this member.
  testing::BlobFactory blobs{testing::AppFixture::test_account_key(), machine.box_public_key_text()};
  // The fixture's own lock, separate from the App's history_lock; a test has to hold the one that
  // the code under test was given.
  AsyncMutex history_lock;
  std::string token;

  HistoryBackfill() : SyncSetup(true) {
    give_machine(true);
    token = sign_in();
    f.add_chat(testing::AppFixture::sample_chat("c1"));
    f.add_chat(testing::AppFixture::sample_chat("c2"));
  }

  roster::GroupSlot upsert_slot(std::int64_t place, const chat::Message& message) {
    return roster::GroupSlot{place, {blobs.chat(chat::UpsertOp{message})}};
  }
  // Runs one backfill to its end. The machine record is read anew on every call, so a test that
  // changes the account key in between sees the change take effect.
  relay::RelayResult<std::size_t> backfill(std::string chat_id) {
    return loop.run(backfill_chat_history_page(f.shared_app(), relay.url(), token, *f.app().machine_record(),
                                               std::move(chat_id), history_lock));
  }
  std::optional<std::int64_t> cursor(const std::string& chat_id) {
    return store::read_history_cursor(f.app().store, chat_id).value();
  }
  // Reads at most 50 messages, so a chat with more of them stored still gives 50 ids.
  Ids page_ids(const std::string& chat_id) {
    Ids ids;
    for (const chat::Message& m : roster::page_messages(f.app(), chat_id, std::nullopt, 50).messages) ids.push_back(m.id);
    return ids;
  }
  // Keeps only the group page requests, in order of arrival, so that signing in does not disturb
  // the comparisons.
  std::vector<std::string> group_targets() {
    std::vector<std::string> targets;
    for (const auto& request : relay.requests()) {
      if (request.target.starts_with("/v1/groups/")) targets.push_back(request.target);
    }
    return targets;
  }
};

TEST_F(HistoryBackfill, APageStoresItsChatsLatestUpsertsBelowTheStoredOnes) {
  testing::put_message(f.app().store, testing::user_text("m-kept", "c1", "as stored", 100));
  testing::put_message(f.app().store, testing::user_text("m-new", "c1", "newest", 101));
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c1", 50).ok());

  const auto other_key = [] {
    std::array<std::uint8_t, 32> key{};
    key.fill(0x22);
    return key;
  }();
  testing::BlobFactory stranger(other_key, machine.box_public_key_text());
  // Sealed with the right account key but as a roster record. Slot 44 presents it as a chat blob,
  // and that mismatch has to keep m-ad out of the chat.
  const std::string as_roster = [&] {
    const sealing::AccountKey key(testing::AppFixture::test_account_key());
    return encode_base64url(
        sealing::seal_chat_blob(key, sealing::kind_roster, chat::UpsertOp{testing::user_text("m-ad", "c1", "x", 4)})
            .value());
  }();
  // Slots 41, 48 and 49 hold usable upserts of c1. The others must be passed over without failing
  // the page: 42 ends in a removal, 43 belongs to another chat, 44 to 46 cannot be opened as chat
  // blobs of this account, and 47 is empty.
  std::vector<roster::GroupSlot> slots = {
      upsert_slot(41, testing::user_text("m-a", "c1", "oldest", 1)),
      roster::GroupSlot{42, {blobs.chat(chat::UpsertOp{testing::user_text("m-gone", "c1", "x", 2)}),
                             blobs.chat(chat::RemoveOp{"c1", "m-gone"})}},
      upsert_slot(43, testing::user_text("m-other", "c2", "elsewhere", 3)),
      roster::GroupSlot{44, {roster::BlobIn{"b-ad", "chat", std::nullopt, 0, as_roster, 0}}},
      roster::GroupSlot{45, {stranger.chat(chat::UpsertOp{testing::user_text("m-key", "c1", "x", 5)})}},
      roster::GroupSlot{46, {roster::BlobIn{"b-text", "chat", std::nullopt, 0, "***not base64url***", 0}}},
      roster::GroupSlot{47, {}},
      upsert_slot(48, testing::user_text("m-c", "c1", "middle", 6)),
      upsert_slot(49, testing::user_text("m-kept", "c1", "changed on the relay", 7)),
  };
  relay.script("GET /v1/groups/c1/blobs", page_reply(page_json(slots, true)));

  const auto stored = backfill("c1");
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  // The count is 3 although only m-a and m-c are new rows; m-kept was there before and keeps its
  // stored text.
  EXPECT_EQ(*stored, 3u);
  EXPECT_EQ(page_ids("c1"), (Ids{"m-a", "m-c", "m-kept", "m-new"}));
  EXPECT_NE(chat::message_json(*roster::read_transcript_message(f.app(), "c1", "m-kept")).find("as stored"),
            std::string::npos);
  EXPECT_EQ(page_ids("c2"), Ids{});
  // The lowest place of the page, because has_more is true. The skipped slots above it are not
  // asked for again.
  EXPECT_EQ(cursor("c1"), 41);
  EXPECT_EQ(group_targets(), Ids{"/v1/groups/c1/blobs?limit=100&before=50"});
}

// The cursor against one page of the relay: what the call gives and where
// the cursor ends.
TEST_F(HistoryBackfill, TheCursorFollowsThePage) {
  const std::string two_slots = page_json({upsert_slot(7, testing::user_text("m1", "c1", "a", 1)),
                                           upsert_slot(8, testing::user_text("m2", "c1", "b", 2))},
                                          true);
  struct Case {
    std::string name;
    std::optional<FakeReply> reply;
    std::string account_dek;
    // Set when the call has to succeed; when empty, the loop expects a failure and compares error
    // and status instead.
    std::optional<std::size_t> stored;
    std::optional<std::string> error;
    std::optional<std::uint16_t> status;
    std::optional<std::int64_t> cursor_after;
  };
  const std::string key = encode_base64url(testing::AppFixture::test_account_key());
  // All cases start at cursor 30. Slots 7 and 8 with more behind them move it to 7. A page without
  // more clears it, and so does an empty page that claims more, since it has no lowest place to go
  // on from. Failures leave it at 30, so the same page can be asked for again; only the relay's
  // own 404 carries a status. "AAAA" is too short to decode to a 32-byte key.
  const Case cases[] = {
      {"more slots", page_reply(two_slots), key, 2, {}, {}, 7},
      {"no more", page_reply(R"({"has_more":false,"slots":[{"place":3,"blobs":[]}]})"), key, 0, {}, {}, {}},
      {"empty with more", page_reply(R"({"has_more":true,"slots":[]})"), key, 0, {}, {}, {}},
      {"relay 404", FakeReply::with_body(404, R"({"error":"no group"})"), key, {}, "no group", 404, 30},
      {"slots unreadable", page_reply(R"({"has_more":true})"), key, {}, "group page: ", {}, 30},
      {"account key", page_reply(two_slots), "AAAA", {}, "expected 32 bytes", {}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cursor and the key are set again for every case, because the case before may have
    // changed both.
    ASSERT_TRUE(store::write_history_cursor(f.app().store, "c1", 30).ok());
    f.app().machine.with_lock([&](std::optional<identity::MachineFile>& m) { m->account_dek = c.account_dek; });
    relay.script("GET /v1/groups/c1/blobs", *c.reply);
    const auto result = backfill("c1");
    if (c.stored) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(*result, *c.stored);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.error().message.find(*c.error), std::string::npos) << result.error().message;
      EXPECT_EQ(result.error().status, c.status);
    }
    EXPECT_EQ(cursor("c1"), c.cursor_after);
  }
  // No cursor: nothing is asked.
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c1", std::nullopt).ok());
  const std::size_t before = relay.request_count();
  EXPECT_EQ(*backfill("c1"), 0u);
  EXPECT_EQ(relay.request_count(), before);
}

TEST_F(HistoryBackfill, BackfillsRunOneAfterAnotherFromTheCursorTheLastOneWrote) {
  for (int place = 1; place <= 250; ++place) {
    relay.add_group_slot("c1", upsert_slot(place, testing::user_text(fmt::format("m{}", place), "c1", "x", place)));
  }
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c1", 251).ok());
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c2", 9).ok());
  const identity::MachineFile record = *f.app().machine_record();

  // While another load holds the lock, a backfill of any chat waits.
  std::optional<AsyncMutexGuard> held = loop.run(history_lock.lock());
  std::optional<relay::RelayResult<std::size_t>> results[3];
  // The task and the target come in as parameters, which the coroutine frame keeps. The target is
  // a reference, so the results must outlive the spawned tasks.
  const auto keep = [](Task<relay::RelayResult<std::size_t>> task,
                       std::optional<relay::RelayResult<std::size_t>>& out) -> Task<void> {
    out.emplace(co_await std::move(task));
  };
  const char* chats[] = {"c1", "c1", "c2"};
  for (int i = 0; i < 3; ++i) {
    spawn_detached(loop.executor(), keep(backfill_chat_history_page(f.shared_app(), relay.url(), token, record,
                                                                    chats[i], history_lock),
                                         results[i]));
  }
  loop.run_until_idle();
  EXPECT_EQ(group_targets(), Ids{});
  held.reset();
  // The replies come from the relay's thread, so an idle loop does not mean the tasks are done. An
  // io_context that ran out of work stays stopped until restart, and run_one_for then waits up to
  // 100 ms for the next event. The turn limit ends the wait if a task never finishes.
  for (int turns = 0; turns < 1000 && !(results[0] && results[1] && results[2]); ++turns) {
    loop.run_until_idle();
    loop.context().restart();
    loop.context().run_one_for(std::chrono::milliseconds(100));
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
  }
  // The second c1 request asks below 151, the lowest place of the first page (250 down to 151).
  // Had the cursor been read before the lock was taken, both would ask below 251.
  EXPECT_EQ(group_targets(), (Ids{"/v1/groups/c1/blobs?limit=100&before=251", "/v1/groups/c1/blobs?limit=100&before=151",
                                  "/v1/groups/c2/blobs?limit=100&before=9"}));
  // The second page covers 150 down to 51, and the slots below that are still to be loaded.
  EXPECT_EQ(cursor("c1"), 51);
  EXPECT_EQ(page_ids("c1").size(), 50u);
}

// The local API's backfill and sync's first load share the App's one lock:
// while sync holds it, chats.messages of the program's own registry waits.
TEST_F(HistoryBackfill, ChatsMessagesWaitsForTheAppsHistoryLock) {
  testing::put_message(f.app().store, testing::user_text("m9", "c1", "newest", 9));
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c1", 5).ok());
  for (int place = 1; place <= 4; ++place) {
    relay.add_group_slot("c1", upsert_slot(place, testing::user_text(fmt::format("m{}", place), "c1", "x", place)));
  }
  // No lock is passed here, so the methods use the App's own, which is the one held below.
  const local_api::MethodRegistry methods(local_api::message_methods(relay::sign_in_relay_machine_access()));
  std::optional<AsyncMutexGuard> held = loop.run(f.app().history_lock.lock());
  std::optional<std::string> page;
  const auto keep = [](Task<local_api::MethodOutcome> task, std::optional<std::string>& out) -> Task<void> {
    out.emplace(testing::outcome_text(co_await std::move(task)));
  };
  local_api::MethodCall request{f.shared_app(), json::parse(R"({"chat_id":"c1","limit":10})").value(),
                                "chats.messages"};
  spawn_detached(loop.executor(), keep(local_api::dispatch_api_request(methods, std::move(request)), page));
  loop.run_until_idle();
  EXPECT_EQ(group_targets(), Ids{});
  EXPECT_FALSE(page);
  held.reset();
  for (int turns = 0; turns < 1000 && !page; ++turns) {
    loop.run_until_idle();
    loop.context().restart();
    loop.context().run_one_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(page);
  // m1 lies in the lowest slot, so its presence shows that the page was read after the backfill
  // stored its messages.
  EXPECT_NE(page->find(R"("id":"m1")"), std::string::npos) << *page;
}

// chats.messages: a short page of a chat with older history on the relay
// loads one page and reads again; a failure is logged and the page says no
// more.
TEST_F(HistoryBackfill, ShortPagesOfChatsMessagesLoadOlderHistory) {
  testing::put_message(f.app().store, testing::user_text("m9", "c1", "newest", 9));
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c1", 5).ok());
  for (int place = 1; place <= 4; ++place) {
    relay.add_group_slot("c1", upsert_slot(place, testing::user_text(fmt::format("m{}", place), "c1", "x", place)));
  }
  const local_api::MethodRegistry methods(local_api::message_methods(relay::sign_in_relay_machine_access(), history_lock));
  const auto call = [&](const char* params) {
    return testing::call_method(loop, methods, f.shared_app(), "chats.messages", json::parse(params).value());
  };
  // One stored message is fewer than the limit of 10, which sets off the backfill. The relay's
  // four slots are all that is left, so the cursor is cleared and has_more is false.
  const std::string page = call(R"({"chat_id":"c1","limit":10})");
  EXPECT_NE(page.find(R"("id":"m1")"), std::string::npos) << page;
  EXPECT_EQ(page.substr(0, 18), R"({"has_more":false,)");
  EXPECT_EQ(cursor("c1"), std::nullopt);

  // A failing backfill: the store's page, no more, one warning.
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c2", 5).ok());
  relay.script("GET /v1/groups/c2/blobs", FakeReply::with_body(500, R"({"error":"down"})"));
  testing::LogCapture log("zelto::local_api=warn");
  // The caller gets a normal page rather than an error, here an empty one because c2 has no stored
  // messages.
  EXPECT_EQ(call(R"({"chat_id":"c2","limit":10})"), R"({"has_more":false,"messages":[]})");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARN fetching older messages"), std::string::npos) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("chat_id=c2"), std::string::npos) << log.lines()[0];
  // The cursor survives the failure, so a later call can try the same page again.
  EXPECT_EQ(cursor("c2"), 5);
}

}  // namespace
}  // namespace zelto::sync
