/*
 * Runs whole sync passes against a fake relay and checks the requests sent, the blobs handed to
 * the applier, and what the roster state and the store hold afterwards. A pass that starts at
 * last_seq 0 lists blobs without chats, loads the chats' group pages if the relay reports a head,
 * then catches up with chats included; a later cursor goes straight to the catch-up. Tests set the
 * cursor and the relay's content first, call sync(), then compare. The later ones use refused,
 * oversized or trickled listings and a pass that stops midway.
 */
#include "runner/src/devices/sync/incoming_blobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fmt/format.h>

#include "base/src/base/async/notify.hpp"
#include "base/src/base/time.hpp"
#include "runner/src/devices/sync/bad_blob_log.hpp"
#include "runner/src/devices/sync/listing_check.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/blob_factory.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using Ids = std::vector<std::string>;
using testing::FakeReply;

// Targets are compared as whole strings, so the order of the kinds and the %2C for each comma
// count. Chat is absent because a first sync gets chats from the group pages.
const std::string first_kinds = "kinds=roster%2Cmachine%2Ccredentials%2Cjob%2Cjob_cancel%2Cjob_result%2Crequest%2Cresponse";
const std::string catch_up_kinds_query =
    "kinds=roster%2Cchat%2Cmachine%2Ccredentials%2Cjob%2Cjob_cancel%2Cjob_result%2Crequest%2Cresponse";

// Records what it is handed and how the App stood at that moment.
struct RecordingApplier final : BlobApplier {
  // Has to be set before a blob arrives, since note() reads the mute and the cursor through it.
  // Assigning a fresh RecordingApplier clears it.
  app::App* app = nullptr;
  Ids applied;  // "{id}", or "replay {id}" for the fallback's blobs
  // Runs parallel to applied, as last_seq does: index i in each belongs to the same blob.
  std::vector<bool> muted;
  std::vector<std::int64_t> last_seq;
  // Called after the blob is recorded and outside the state lock, so a hook may lock the roster
  // state or read the store itself.
  std::function<void(const roster::BlobIn&)> on_apply;

  void note(std::string entry, const roster::BlobIn& blob) {
    applied.push_back(std::move(entry));
    muted.push_back(app->relay_link.muted.load());
    last_seq.push_back(app->roster.state.with_lock([](const roster::RosterState& s) { return s.last_seq; }));
    if (on_apply) on_apply(blob);
  }
  // Succeeds without opening the ciphertext or remembering the id. A blob listed twice is
  // therefore recorded twice, which makes overlapping passes visible.
  Task<Status> apply_once(const roster::BlobIn& blob) override {
    note(blob.id, blob);
    co_return ok_status();
  }
  Task<Status> apply(const roster::BlobIn& blob) override {
    note("replay " + blob.id, blob);
    co_return ok_status();
  }
};

struct IncomingBlobs : testing_support::SyncSetup, ::testing::Test {
  RecordingApplier applier;
  AsyncMutex history_lock;
  std::string token;
  std::size_t requests_before = 0;

  IncomingBlobs() : SyncSetup(true) {
    give_machine(true);
    token = sign_in();
    applier.app = &f.app();
    f.add_chat(testing::AppFixture::sample_chat("c1"));
    f.add_chat(testing::AppFixture::sample_chat("c2"));
    // Whatever events and requests the set-up caused are left out from here on, so the tests see
    // what sync() causes.
    f.take_events();
    requests_before = relay.request_count();
  }

  relay::RelayStatus sync() {
    return drive(sync_incoming_blobs(f.shared_app(), relay.url(), token, *identity::machine_record(f.app()), applier,
                                     history_lock));
  }
  // The relay numbers blobs from 1 in the order they are put and names them after that number: the
  // third one is seq 3 with id blob-3.
  void put(std::string kind, int count = 1) {
    for (int i = 0; i < count; ++i) relay.put_blob(kind, "c2VhbGVk");
  }
  std::int64_t last_seq() { return f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.last_seq; }); }
  // The stored cursor may lag behind the one in memory while job results wait to be applied.
  std::int64_t stored_last_seq() { return store::load_local_store(f.app().store).value().last_seq; }
  // Targets of the requests made since requests_before, in order. A test that syncs twice moves
  // that mark forward to see the second pass alone.
  Ids targets() {
    Ids out;
    const auto all = relay.requests();
    for (std::size_t i = requests_before; i < all.size(); ++i) out.push_back(all[i].target);
    return out;
  }
  Ids event_names() { return f.take_event_names(); }
  std::optional<std::int64_t> cursor(const std::string& chat_id) {
    return store::read_history_cursor(f.app().store, chat_id).value();
  }
};

std::string blobs_since(std::int64_t since, const std::string& kinds) {
  return "/v1/blobs?since=" + std::to_string(since) + "&" + kinds;
}

TEST_F(IncomingBlobs, AnEmptyRelayMakesAFirstSyncWithoutChatsThenACatchUp) {
  ASSERT_TRUE(sync().ok());
  // With a head of 0 there is nothing to load for c1 and c2, so no group page is asked for and the
  // catch-up starts from 0 too.
  EXPECT_EQ(targets(), (Ids{blobs_since(0, first_kinds), blobs_since(0, catch_up_kinds_query)}));
  EXPECT_EQ(applier.applied, Ids{});
  EXPECT_EQ(last_seq(), 0);
  const Ids events = event_names();
  EXPECT_EQ(std::count(events.begin(), events.end(), "snapshot"), 0);
  EXPECT_TRUE(f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.first_catch_up_done; }));
  EXPECT_EQ(f.app().relay_link.sync_machine_id.value(), own_id());
}

TEST_F(IncomingBlobs, AHeadWithoutBlobsStillLoadsEveryChatsGroup) {
  // No blob carries seq 57, so the cursor can't come from a listed one. It is taken from the head
  // the relay reports, and the catch-up goes on from there.
  relay.set_head_seq(57);
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(targets(), (Ids{blobs_since(0, first_kinds), "/v1/groups/c1/blobs?limit=400",
                            "/v1/groups/c2/blobs?limit=400", blobs_since(57, catch_up_kinds_query)}));
  EXPECT_EQ(last_seq(), 57);
  EXPECT_EQ(stored_last_seq(), 57);
  const Ids events = event_names();
  EXPECT_EQ(std::count(events.begin(), events.end(), "snapshot"), 1) << ::testing::PrintToString(events);
}

TEST_F(IncomingBlobs, FirstSyncPagesFollowTheLastBlobAndRunMuted) {
  put("roster", 3);
  put("chat");  // not fetched by the first sync
  put("machine", 20);
  // Seqs 1 to 3 are roster, 4 is the chat, 5 to 24 are machine. The chat is left out before the
  // page is cut at 12, so page one holds 1 to 3 and 5 to 13, page two holds 14 to 24, and the
  // third request finds nothing past 24.
  relay.set_blob_page_size(12);
  ASSERT_TRUE(sync().ok());
  const Ids sent = targets();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], blobs_since(0, first_kinds));
  EXPECT_EQ(sent[1], blobs_since(13, first_kinds));
  EXPECT_EQ(sent[2], blobs_since(24, first_kinds));
  // The first sync saw everything but the chat blob, muted; the catch-up
  // from the head brings nothing new.
  EXPECT_EQ(applier.applied.size(), 23u);
  EXPECT_TRUE(std::all_of(applier.muted.begin(), applier.muted.end(), [](bool m) { return m; }));
  EXPECT_EQ(last_seq(), 24);
  EXPECT_FALSE(f.app().relay_link.muted.load());
}

TEST_F(IncomingBlobs, ChatBeginningsSetTheCursorAndLoadOlderPagesUpTo400) {
  relay.set_head_seq(5);
  // c1: a full page with more; c2: three slots with more, then older pages
  // that store nothing, each counting 1.
  std::string full = R"({"has_more":true,"slots":[)";
  // Places 1000 to 1399 fill the 400 a chat may load in one page. So c1 gets a single request, and
  // its cursor is the lowest place, 1000.
  for (int i = 0; i < 400; ++i) full += fmt::format(R"({}{{"place":{},"blobs":[]}})", i ? "," : "", 1000 + i);
  full += "]}";
  relay.script("GET /v1/groups/c1/blobs", FakeReply::with_body(200, full));
  relay.script("GET /v1/groups/c2/blobs",
               FakeReply::with_body(200, R"({"has_more":true,"slots":[{"place":70,"blobs":[{"id":"s1","kind":"chat",)"
                                         R"("recipient_machine_pubkey":null,"seq":1,"ciphertext":"x","created_at":0}]},)"
                                         R"({"place":71,"blobs":[]},{"place":72,"blobs":[]}]})"));
  // Each scripted reply answers one request. The 3 slots of the first page and 397 pages of one
  // slot make 400, in 398 requests; the places go down from 69 to 69 - 396 = -327, which becomes
  // the cursor.
  for (int i = 0; i < 397; ++i) {
    relay.script("GET /v1/groups/c2/blobs",
                 FakeReply::with_body(200, R"({"has_more":true,"slots":[{"place":)" + std::to_string(69 - i) +
                                               R"(,"blobs":[]}]})"));
  }
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(cursor("c1"), 1000);
  const Ids sent = targets();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& t) { return t.starts_with("/v1/groups/c1/"); }), 1);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& t) { return t.starts_with("/v1/groups/c2/"); }),
            398);
  EXPECT_EQ(cursor("c2"), 69 - 396);
  EXPECT_EQ(applier.applied, Ids{"s1"});

  // A page without more clears the cursor and loads nothing older.
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 0; });
  relay.script("GET /v1/groups/c1/blobs", FakeReply::with_body(200, R"({"has_more":false,"slots":[{"place":1,"blobs":[]}]})"));
  relay.script("GET /v1/groups/c2/blobs", FakeReply::with_body(200, R"({"has_more":false,"slots":[]})"));
  // With last_seq back at 0 the next pass is a first sync again. Counted from here it makes four
  // requests: the first listing, one page each for c1 and c2, and the catch-up.
  requests_before = relay.request_count();
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(cursor("c1"), std::nullopt);
  EXPECT_EQ(cursor("c2"), std::nullopt);
  EXPECT_EQ(targets().size(), 4u);
}

TEST_F(IncomingBlobs, ARelayWithoutGroupPagesReplaysRosterAndMachinesThenEveryChatChange) {
  put("roster");
  put("chat");
  put("machine");
  // The 405 is taken to mean that there are no group pages at all, so c2 is not asked. The
  // catch-up then starts from 0 rather than 3, because the first listing left out the chat with
  // seq 2.
  relay.script("GET /v1/groups/c1/blobs", FakeReply::with_body(405, R"({"error":"no groups"})"));
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(targets(), (Ids{blobs_since(0, first_kinds), blobs_since(3, first_kinds), "/v1/groups/c1/blobs?limit=400",
                            blobs_since(0, "kinds=roster%2Cmachine"), blobs_since(0, catch_up_kinds_query),
                            blobs_since(3, catch_up_kinds_query)}));
  // Three rounds show here: blobs 1 and 3 of the first sync, the same two replayed through
  // apply(), then 1 to 3 of the catch-up through apply_once().
  EXPECT_EQ(applier.applied, (Ids{"blob-1", "blob-3", "replay blob-1", "replay blob-3", "blob-1", "blob-2", "blob-3"}));
  EXPECT_EQ(last_seq(), 3);
}

TEST_F(IncomingBlobs, SmallCatchUpsRunUnmutedAndBulkOnesSetJobResultsAside) {
  // Below the cursor: never listed.
  put("chat", 2);
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 2; });

  put("chat", 19);
  // The page holds exactly the 19 new blobs. One more, as in the second half, is enough for the
  // bulk path.
  relay.set_blob_page_size(19);
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(applier.applied.size(), 19u);
  EXPECT_TRUE(std::none_of(applier.muted.begin(), applier.muted.end(), [](bool m) { return m; }));
  Ids events = event_names();
  EXPECT_EQ(std::count(events.begin(), events.end(), "snapshot"), 0);

  // 20 blobs: muted, the results after the snapshot with last_seq past them.
  applier = RecordingApplier{};
  applier.app = &f.app();
  // Seqs 22 to 30 are chats, 31 a result, 32 to 40 chats and 41 a result. The 18 chats take the
  // first places in applied, and 31 and 41 move to the end.
  put("chat", 9);
  put("job_result");
  put("chat", 9);
  put("job_result");
  relay.set_blob_page_size(20);
  Ids order;
  applier.on_apply = [&](const roster::BlobIn& blob) {
    order.push_back(blob.kind);
    // Reads the store from inside the applier, so the entry shows the cursor a restart would find
    // at that moment.
    if (blob.kind == "job_result") order.push_back("saved " + std::to_string(stored_last_seq()));
  };
  ASSERT_TRUE(sync().ok());
  ASSERT_EQ(applier.applied.size(), 20u);
  EXPECT_EQ(Ids(applier.applied.end() - 2, applier.applied.end()), (Ids{"blob-31", "blob-41"}));
  for (std::size_t i = 0; i < 18; ++i) EXPECT_TRUE(applier.muted[i]) << i;
  EXPECT_FALSE(applier.muted[18]);
  EXPECT_FALSE(applier.muted[19]);
  // In memory the cursor is at 41 already, while the store says 30, one below the first waiting
  // result. A process that ended now would fetch both results again.
  EXPECT_EQ(applier.last_seq[18], 41);
  // While the results wait, the saved cursor stays below the first of them.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[order.size() - 3], "saved 30");
  EXPECT_EQ(order[order.size() - 1], "saved 30");
  EXPECT_EQ(stored_last_seq(), 41);
  events = event_names();
  EXPECT_EQ(std::count(events.begin(), events.end(), "snapshot"), 1);
}

TEST_F(IncomingBlobs, AnEmptyCatchUpAnnouncesOnlyAChangeOfOverdueMachines) {
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 9; });
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(event_names(), Ids{});

  const std::int64_t long_ago = unix_whole_seconds(wall_time(f.clock())) - 1000;
  f.app().roster.state.with_lock([&](roster::RosterState& s) {
    // Reopens the first catch-up and adds a machine that registered 1000 seconds ago but has no
    // Device on the roster. The pass brings no blobs, yet it marks that machine overdue, and this
    // change is what gets announced.
    s.first_catch_up_done = false;
    s.machine_registered_at["stranger"] = long_ago;
  });
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(event_names(), Ids{"roster.changed"});
  EXPECT_TRUE(f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.overdue_machines.contains("stranger"); }));
}

// However the first sync ends, the mute is off and a change another task
// made meanwhile is stored.
TEST_F(IncomingBlobs, TheMuteEndsAndTheStateIsSavedOnEveryOutcome) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool ok;
  };
  // A 404 leads to the fallback just as the 405 above does, and the pass succeeds. A 500 from a
  // group page or a 503 from the listing fails it.
  const Case cases[] = {
      {"empty", [] {}, true},
      {"fallback", [&] { relay.script("GET /v1/groups/c1/blobs", FakeReply::with_body(404, "{}")); }, true},
      {"group failure", [&] { relay.script("GET /v1/groups/c1/blobs", FakeReply::with_body(500, "{}")); }, false},
      {"fetch failure", [&] { relay.script("GET /v1/blobs", FakeReply::with_body(503, "{}")); }, false},
  };
  // Gives each case its own bot id, so a bot stored by an earlier case can't pass for this one's.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 0; });
    // A head above 0 makes the pass ask for group pages, which the two group cases need.
    relay.set_head_seq(c.name == "empty" ? 0 : 4);
    c.arrange();
    // A change whose own save a mute skipped.
    const std::string bot_id = "bot-" + std::to_string(++n);
    f.app().relay_link.muted.store(true);
    f.add_bot(testing::AppFixture::sample_bot(bot_id));
    // Reports success although the mute keeps it from writing. The bot is then in memory alone, so
    // finding it in the store below shows that the pass saved the state, even when it failed.
    EXPECT_TRUE(roster::save_state_unless_muted(f.app()).ok());
    EXPECT_EQ(sync().ok(), c.ok);
    EXPECT_FALSE(f.app().relay_link.muted.load());
    const auto bots = store::load_local_store(f.app().store).value().bots;
    EXPECT_TRUE(std::any_of(bots.begin(), bots.end(), [&](const roster::Bot& b) { return b.id == bot_id; }));
  }
}

// An applier that stops for good at the first job result it meets, as a
// process killed there would.
struct StoppingApplier final : BlobApplier {
  RelayBlobApplier& real;
  app::App& app;
  // Nothing here notifies it, so a wait on it does not return.
  Notify never;
  bool stop = true;
  Ids fresh;  // ids that were not applied before

  StoppingApplier(RelayBlobApplier& real, app::App& app) : real(real), app(app) {}
  Task<Status> apply_once(const roster::BlobIn& blob) override {
    if (stop && blob.kind == "job_result") {
      // A copy shares the wait's state, so the wait never outlives it.
      const Notify wait = never;
      co_await wait.wait();
    }
    // Looked up before the real applier runs, because a blob that has been applied is on this list
    // and would no longer count as fresh.
    const bool seen = app.roster.state.with_lock([&](const roster::RosterState& s) {
      return std::find(s.applied_blobs.begin(), s.applied_blobs.end(), blob.id) != s.applied_blobs.end();
    });
    if (!seen) fresh.push_back(blob.id);
    co_return co_await real.apply_once(blob);
  }
  Task<Status> apply(const roster::BlobIn& blob) override { return real.apply(blob); }
};

// Seq 1 is the key blob, 2 to 11 are chats, 12 is job-a, 13 to 22 are chats and 23 is job-b. The
// 22 blobs past the cursor make a bulk catch-up: the 20 chats are applied, then the pass stops at
// job-a.
TEST_F(IncomingBlobs, ResultsLostWithTheTaskAreFetchedAgainAndNothingElseTwice) {
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 1; });
  testing::BlobFactory blobs(testing::AppFixture::test_account_key(), machine.box_public_key_text());
  relay.put_blob("key", "eA");
  for (int i = 0; i < 10; ++i) relay.put_blob_in(blobs.chat(chat::UpsertOp{testing::user_text(fmt::format("m{}", i), "c1", "x", i)}));
  relay.put_blob_in(blobs.job_result({"job-a", "c1", "b1", "sent"}));
  for (int i = 10; i < 20; ++i) relay.put_blob_in(blobs.chat(chat::UpsertOp{testing::user_text(fmt::format("m{}", i), "c1", "x", i)}));
  relay.put_blob_in(blobs.job_result({"job-b", "c1", "b1", "sent"}));
  UnansweredRequests requests;
  HeldMachineBlobs held;
  {
    RelayBlobApplier real(BlobContext{f.shared_app(), *identity::machine_record(f.app()), &requests, &held});
    StoppingApplier stopping(real, f.app());
    // The lambda captures nothing and takes what it needs as parameters. Those are kept in the
    // coroutine's frame, while the lambda object itself is gone at the end of this statement.
    spawn_detached(loop.executor(), [](std::shared_ptr<app::App> app, std::string url, std::string token,
                                       identity::MachineFile machine, BlobApplier& applier,
                                       AsyncMutex lock) -> Task<void> {
      (void)co_await sync_incoming_blobs(std::move(app), std::move(url), std::move(token), std::move(machine), applier,
                                         std::move(lock));
    }(f.shared_app(), relay.url(), token, *identity::machine_record(f.app()), stopping, history_lock));
    // Waits at most 200 rounds of up to 50 ms, about 10 seconds. The context is restarted before
    // each wait, since one that has run out of work returns at once.
    for (int i = 0; i < 200 && stopping.fresh.size() < 20; ++i) {
      loop.run_until_idle();
      loop.context().restart();
      loop.context().run_one_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(stopping.fresh.size(), 20u);
    // Takes the pass on from the last chat to its wait at job-a, so the store is read below as
    // that stop left it.
    loop.run_until_idle();
  }
  // The process ends here; a new one reads what was stored.
  f.open();
  give_machine(true);
  EXPECT_EQ(last_seq(), 11);
  RelayBlobApplier real(BlobContext{f.shared_app(), *identity::machine_record(f.app()), &requests, &held});
  StoppingApplier again(real, f.app());
  again.stop = false;
  ASSERT_TRUE(drive(sync_incoming_blobs(f.shared_app(), relay.url(), token, *identity::machine_record(f.app()), again,
                                        history_lock))
                  .ok());
  const std::vector<roster::BlobIn> held_blobs = relay.blobs();
  // From 11 the relay lists 12 to 23 again. Chats 13 to 22 are in the stored applied_blobs, so the
  // fresh ones are the two results, seq 12 at index 11 and seq 23 at index 22.
  EXPECT_EQ(again.fresh, (Ids{held_blobs[11].id, held_blobs[22].id}));
  EXPECT_EQ(last_seq(), 23);
}

}  // namespace
}  // namespace zelto::sync

namespace zelto::sync {
namespace {

// A relay that answers too much, or the same page over and over, ends the
// pass with an error and changes nothing.
TEST_F(IncomingBlobs, AHostileRelayEndsThePassAndChangesNothing) {
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 7; });
  // The blob's seq equals the cursor, 7. Accepting such a page would leave the cursor where it is
  // and lead to the same request again.
  const std::string stale_page =
      R"({"seq":9,"blobs":[{"id":"old","kind":"roster","recipient_machine_pubkey":null,"seq":7,"ciphertext":"x","created_at":0}]})";
  const std::string far_page =
      R"({"seq":9,"blobs":[{"id":"far","kind":"roster","recipient_machine_pubkey":null,"seq":4611686018427387904,"ciphertext":"x","created_at":0}]})";
  // Both seqs, 11 and 8, lie past the cursor and below the page's own 12, so the order alone is
  // wrong.
  const std::string unordered_page =
      R"({"seq":12,"blobs":[{"id":"a","kind":"roster","recipient_machine_pubkey":null,"seq":11,"ciphertext":"x","created_at":0},)"
      R"({"id":"b","kind":"roster","recipient_machine_pubkey":null,"seq":8,"ciphertext":"x","created_at":0}]})";
  struct Case {
    std::string name;
    FakeReply reply;
    std::string error;
    // Has to equal the number of listings the case asks for: with too few the relay would answer
    // normally, and a spare one would be left for the next case.
    int times = 1;  // replies scripted
  };
  // Without a whole number as the relay's own seq there is nothing to measure the blob's seq
  // against. The same holds for the 9.5 below.
  const std::string no_seq_page =
      R"({"blobs":[{"id":"far","kind":"roster","recipient_machine_pubkey":null,"seq":4611686018427387904,"ciphertext":"x","created_at":0}]})";
  const std::string float_seq_page =
      R"({"seq":9.5,"blobs":[{"id":"far","kind":"roster","recipient_machine_pubkey":null,"seq":4611686018427387904,"ciphertext":"x","created_at":0}]})";
  // The oversized case takes 9 replies: one without a limit, seven with 64, 32, 16, 8, 4, 2 and 1,
  // and one for the skim.
  const Case cases[] = {
      {"no seq of the relay's own", FakeReply::with_body(200, no_seq_page, {{"content-type", "application/json"}}),
       std::string(roster::listing_without_seq_text)},
      {"a seq that is no integer", FakeReply::with_body(200, float_seq_page, {{"content-type", "application/json"}}),
       std::string(roster::listing_without_seq_text)},
      // Too large without a limit, at every limit down to one blob and
      // when skimmed for that blob.
      {"oversized", FakeReply::with_body(200, std::string((64 << 20) + 1, ' ')), "larger than 64 MiB", 9},
      {"not past the cursor", FakeReply::with_body(200, stale_page, {{"content-type", "application/json"}}),
       std::string(relay_blobs_not_moving_text)},
      {"a seq past the relay's own", FakeReply::with_body(200, far_page, {{"content-type", "application/json"}}),
       std::string(bad_listing_text)},
      {"seqs going back", FakeReply::with_body(200, unordered_page, {{"content-type", "application/json"}}),
       std::string(unordered_listing_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.times; ++i) relay.script("GET /v1/blobs", c.reply);
    const relay::RelayStatus ended = sync();
    ASSERT_FALSE(ended.ok());
    EXPECT_NE(ended.error().message.find(c.error), std::string::npos) << ended.error().message;
    EXPECT_EQ(applier.applied, Ids{});
    EXPECT_EQ(last_seq(), 7);
    EXPECT_FALSE(f.app().relay_link.muted.load());
  }
}

// A relay that answers each listing with one more tiny blob that is
// refused: what this Device queued goes out after the first page, and each
// page waits the pause, so the relay gets about a page a second of this
// Device's time, however long it trickles.
TEST_F(IncomingBlobs, ATricklingRelayIsPacedAndHoldsNoUpload) {
  put("roster");  // seq 1, read already
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 1; });
  ASSERT_TRUE(relay_link::queue_envelope(f.app(), "roster", std::nullopt, {1, 2, 3}).ok());
  constexpr int trickled = 40;
  auto listed = std::make_shared<std::atomic<int>>(0);
  testing::FakeRelay* fake = &relay;
  relay.on_request([listed, fake](const testing::RecordedRequest& request) {
    if (request.method != "GET" || !request.target.starts_with("/v1/blobs")) return;
    // fetch_add returns the count before the addition, so the first 40 listings add one blob each.
    // From the 41st on none is added, which lets the pass end.
    if (listed->fetch_add(1) < trickled) fake->put_blob("roster", "c2VhbGVk");
  });
  applier.on_apply = [&](const roster::BlobIn&) { count_bad_blob(f.app()); };
  const Clock::TimePoint started = f.clock().now();
  ASSERT_TRUE(sync().ok());
  relay.on_request({});
  const auto elapsed = f.clock().now() - started;

  // What this Device uploaded may be listed back to it as well.
  EXPECT_GE(applier.applied.size(), static_cast<std::size_t>(trickled));
  // 40 pages have 39 gaps between them, hence at least 39 pauses on the fixture's clock.
  EXPECT_GE(elapsed, (trickled - 1) * std::chrono::duration_cast<Clock::Duration>(trickle_pause));
  const Ids sent = targets();
  // A listing has a query after the path, so the bare /v1/blobs is the upload. An index of at most
  // 2 means that no more than two requests went before it.
  const auto upload = std::find(sent.begin(), sent.end(), "/v1/blobs");
  ASSERT_NE(upload, sent.end()) << ::testing::PrintToString(sent);
  EXPECT_LE(upload - sent.begin(), 2) << ::testing::PrintToString(sent);
}

// One listing that puts a blob at seq 2^62 is refused; the blob the relay
// then lists in the ordinary way arrives.
TEST_F(IncomingBlobs, AFarSeqIsRefusedAndTheNextBlobStillArrives) {
  put("roster");  // seq 1, read already
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 1; });
  relay.script("GET /v1/blobs",
               FakeReply::with_body(200,
                                    R"({"seq":2,"blobs":[{"id":"far","kind":"roster","recipient_machine_pubkey":null,)"
                                    R"("seq":4611686018427387904,"ciphertext":"x","created_at":0}]})",
                                    {{"content-type", "application/json"}}));
  const relay::RelayStatus refused = sync();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, bad_listing_text);
  // Had the cursor moved to 2^62, the ordinary blob with seq 2 would lie below it and not be
  // listed.
  EXPECT_EQ(last_seq(), 1);
  put("roster");
  EXPECT_TRUE(sync().ok());
  EXPECT_EQ(applier.applied, Ids{"blob-2"});
  EXPECT_EQ(last_seq(), 2);
}

// Three blobs of 22 MiB list as more than the 64 MiB a listing may be: the
// page is asked again with a limit, halved until it reads, and every blob
// arrives.
TEST_F(IncomingBlobs, AListingTooLargeIsFetchedInSmallerPages) {
  put("roster");  // seq 1, read already
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 1; });
  const std::string large(22 * 1024 * 1024, 'A');
  for (int i = 0; i < 3; ++i) relay.put_blob("roster", large);
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(applier.applied, (Ids{"blob-2", "blob-3", "blob-4"}));
  EXPECT_EQ(last_seq(), 4);
  Ids limits;
  for (const std::string& target : targets()) {
    const std::size_t at = target.find("&limit=");
    if (target.starts_with("/v1/blobs?") && at != std::string::npos) limits.push_back(target.substr(at + 7));
  }
  // Limits 64 down to 4 still bring the three blobs, 66 MiB together. With 2 the page is 44 MiB
  // and holds blobs 2 and 3; the limit is then kept for blob 4 and for the empty page that ends
  // the pass.
  EXPECT_EQ(limits, (Ids{"64", "32", "16", "8", "4", "2", "2", "2"}));
}

TEST_F(IncomingBlobs, ABlobLargerThanTheLimitIsNamedAndPassedAndTheRestApply) {
  put("roster");  // seq 1, read already
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 1; });
  put("roster");
  // At 65 MiB the blob is too large even as the one blob of a page, so halving the limit can't
  // help and the page is skimmed with its long strings cut.
  relay.put_blob("chat", std::string(65 * 1024 * 1024, 'A'));
  put("roster");
  testing::LogCapture log{"zelto::sync=error"};
  ASSERT_TRUE(sync().ok());
  // Every blob reaches the applier in order; the large one with its
  // ciphertext cut, which opens as nothing.
  EXPECT_EQ(applier.applied, (Ids{"blob-2", "blob-3", "blob-4"}));
  EXPECT_EQ(last_seq(), 4);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(std::string(skipped_oversized_blob_text) + " id=blob-3 kind=chat seq=3"), std::string::npos)
      << lines[0];
  // The mark must not decode as ciphertext, or a cut blob could be taken for a real one.
  EXPECT_FALSE(roster::decode_blob_ciphertext(std::string(cut_string_mark)).ok());
}

TEST(LongStringCutter, CutsLongStringsAcrossPiecesAndKeepsTheRest) {
  const std::string long_text(skim_string_limit + 1, 'x');
  const std::string kept_text(skim_string_limit, 'y');
  const std::string text = R"({"a":")" + long_text + R"(","b":"q\"uo\\te","c":")" + kept_text + R"(","n":[1,2]})";
  // Pieces of one byte also split a backslash from the quote it escapes. That quote must not end
  // the string, so the cutter has to carry its state from one feed to the next.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size()}) {
    SCOPED_TRACE(piece);
    LongStringCutter cutter;
    for (std::size_t at = 0; at < text.size(); at += piece) ASSERT_TRUE(cutter.feed(std::string_view(text).substr(at, piece)));
    EXPECT_EQ(cutter.text(), R"({"a":"!","b":"q\"uo\\te","c":")" + kept_text + R"(","n":[1,2]})");
  }
  // A text that stays long once cut is refused.
  LongStringCutter cutter;
  // Digits outside a string are not cut, so the text ends one past the limit.
  EXPECT_FALSE(cutter.feed(std::string(skimmed_text_limit + 1, '1')));
}

TEST_F(IncomingBlobs, AChatOfLargeMessagesIsLoadedInSmallerPages) {
  relay.set_head_seq(5);
  // Six messages of about 900 KiB sealed: more than a 4 MiB reply together.
  testing::BlobFactory blobs{testing::AppFixture::test_account_key(), machine.box_public_key_text()};
  Ids ids;
  // 675 KiB of text is 900 KiB in base64: six messages make about 5.3 MiB, three about 2.6 MiB.
  // Limits down to 6 therefore fail and 3 is the first that fits.
  for (int i = 0; i < 6; ++i) {
    const std::string text(675 * 1024, static_cast<char>('a' + i));
    roster::GroupSlot slot;
    slot.place = 10 + i;
    slot.blobs = {blobs.chat(chat::UpsertOp{testing::user_text(fmt::format("m{}", i), "c1", text, 1 + i)})};
    ids.push_back(slot.blobs[0].id);
    relay.add_group_slot(store::chat_group_name("c1"), std::move(slot));
  }
  ASSERT_TRUE(sync().ok());
  Ids limits;
  for (const std::string& target : targets()) {
    if (!target.starts_with("/v1/groups/c1/")) continue;
    const std::size_t at = target.find("limit=");
    // If limit is the last parameter, find gives npos; the count is then larger than what is left,
    // and substr stops at the end.
    limits.push_back(target.substr(at + 6, target.find('&', at) - at - 6));
  }
  // The newest three fit the first page; the older three come in the
  // history page after it, which fits as asked.
  EXPECT_EQ(limits, (Ids{"400", "200", "100", "50", "25", "12", "6", "3", "100"}));
  // The history page stores its messages without going through the applier, so the older three are
  // absent here and are looked up in the transcript.
  EXPECT_EQ(applier.applied, (Ids{ids[3], ids[4], ids[5]}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(roster::read_transcript_message(f.app(), "c1", fmt::format("m{}", i)));
  EXPECT_EQ(cursor("c1"), std::nullopt);
}

}  // namespace
}  // namespace zelto::sync
