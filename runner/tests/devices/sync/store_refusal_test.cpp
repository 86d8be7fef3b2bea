// Records that arrive while this Device's store takes no writes: none is
// passed by the cursor, each comes back once writes land again, and the
// log says so once per try rather than once per record.
#include "runner/src/devices/sync/store_refusal.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "base/src/base/time.hpp"
#include "base/tests/support/file_size_limit.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/devices/sync/catch_up_mark.hpp"
#include "runner/src/devices/sync/incoming_blobs.hpp"
#include "runner/src/devices/sync/sealed_blob_application.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"
#include "runner/tests/support/blob_factory.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::sync {
namespace {

using Ids = std::vector<std::string>;

constexpr std::string_view disk_full = "database or disk is full";

// The real applier, with the store's writes switched off from the blob at
// `fail_from` on (counted over the whole sync), as a disk that fills while
// a page is applied.
struct FillingApplier final : BlobApplier {
  RelayBlobApplier& real;
  app::App& app;
  std::optional<std::size_t> fail_from;
  std::size_t handed = 0;

  FillingApplier(RelayBlobApplier& real, app::App& app) : real(real), app(app) {}

  Task<Status> apply_once(const roster::BlobIn& blob) override {
    fill_if_due(1);
    co_return co_await real.apply_once(blob);
  }
  Task<Status> apply(const roster::BlobIn& blob) override { return real.apply(blob); }
  Task<AppliedRun> apply_once_all(std::span<const roster::BlobIn> blobs) override {
    AppliedRun run;
    if (fail_from && handed < *fail_from && *fail_from < handed + blobs.size()) {
      // The part before the disk fills goes as one run, the rest as another.
      const std::size_t before = *fail_from - handed;
      run = co_await real.apply_once_all(blobs.first(before));
      handed += before;
      if (!run.complete()) co_return run;
      blobs = blobs.subspan(before);
    }
    fill_if_due(blobs.size());
    AppliedRun rest = co_await real.apply_once_all(blobs);
    handed += blobs.size();
    co_return AppliedRun{run.passed + rest.passed, std::move(rest.failure)};
  }

  void fill_if_due(std::size_t count) {
    if (fail_from && handed + count > *fail_from) app.store.fail_writes(std::string(disk_full));
  }
};

struct StoreRefusal : testing_support::SyncSetup, ::testing::Test {
  UnansweredRequests requests;
  HeldMachineBlobs held;
  AsyncMutex history_lock;
  testing::BlobFactory blobs{testing::AppFixture::test_account_key(), machine.box_public_key_text()};
  std::string token;

  StoreRefusal() : SyncSetup(true) {
    give_machine(true);
    token = sign_in();
    f.add_chat(testing::AppFixture::sample_chat("c1"));
    past_first_sync();
    f.take_events();
  }

  relay::RelayStatus sync(std::optional<std::size_t> fail_from = std::nullopt) {
    RelayBlobApplier real(BlobContext{f.shared_app(), *identity::machine_record(f.app()), &requests, &held});
    FillingApplier applier(real, f.app());
    applier.fail_from = fail_from;
    return drive(sync_incoming_blobs(f.shared_app(), relay.url(), token, *identity::machine_record(f.app()), applier,
                                     history_lock));
  }
  void send_messages(int from, int to) {
    for (int i = from; i < to; ++i) {
      relay.put_blob_in(blobs.chat(chat::UpsertOp{testing::user_text(fmt::format("m{}", i), "c1", "x", i)}));
    }
  }
  Ids stored_ids() {
    Ids ids;
    const auto page = store::read_messages_before(f.app().store, "c1", std::nullopt, 500);
    if (page.ok()) {
      for (const chat::Message& message : page->messages) ids.push_back(message.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static Ids message_ids(int from, int to) {
    Ids ids;
    for (int i = from; i < to; ++i) ids.push_back(fmt::format("m{}", i));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::int64_t last_seq() { return f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.last_seq; }); }
  std::int64_t stored_last_seq() { return store::load_local_store(f.app().store).value().last_seq; }
  std::string full_error() {
    return cannot_store_text(Error(f.app().store.path().string() + ": " + std::string(disk_full)));
  }
};

// The cursor stops just before the first record the store did not take,
// wherever in the page the disk fills, and a restart goes on from there.
TEST_F(StoreRefusal, TheCursorStaysBeforeTheFirstRecordNotStored) {
  struct Case {
    std::string name;
    int messages;
    std::size_t fail_from;
  };
  // Seqs: the key blob is 1, message i is i + 2. A page of 20 or more is
  // applied muted, as one bulk run.
  const Case cases[] = {
      {"the first of a small page", 5, 0},
      {"inside a small page", 5, 3},
      {"the first of a bulk page", 20, 0},
      {"inside a bulk page", 20, 12},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = last_seq();
    send_messages(sent, sent + c.messages);
    const relay::RelayStatus ended = sync(c.fail_from);
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().message, full_error());
    EXPECT_FALSE(ended.error().status.has_value());
    EXPECT_EQ(last_seq(), before + static_cast<std::int64_t>(c.fail_from));
    EXPECT_FALSE(f.app().relay_link.muted.load());
    EXPECT_EQ(stored_ids(), message_ids(0, sent + static_cast<int>(c.fail_from)));

    // The page's save failed with the rest: what a restart reads is never
    // past the first record not stored.
    f.open();
    give_machine(true);
    EXPECT_LE(last_seq(), before + static_cast<std::int64_t>(c.fail_from));
    ASSERT_TRUE(sync().ok());
    sent += c.messages;
    EXPECT_EQ(stored_ids(), message_ids(0, sent));
    EXPECT_EQ(last_seq(), sent + 1);
    EXPECT_EQ(stored_last_seq(), sent + 1);
  }
}

// 20 messages while the disk is full, each try failing with one line; one
// more once space returns, and all 21 are in the chat.
TEST_F(StoreRefusal, TwentyRecordsSentWhileTheDiskIsFullAllArriveWithTheNextOne) {
  send_messages(0, 20);
  f.app().store.fail_writes(std::string(disk_full));
  testing::LogCapture log("zelto::app=debug");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const relay::RelayStatus ended = sync();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().message, full_error());
  }
  // One line a try: the run stops at the first message the store refuses.
  const Ids lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find(roster::storing_message_text) != std::string::npos; }),
            3)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(last_seq(), 1);
  EXPECT_EQ(stored_ids(), Ids{});

  f.app().store.fail_writes(std::nullopt);
  send_messages(20, 21);
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(stored_ids(), message_ids(0, 21));
  EXPECT_EQ(last_seq(), 22);
}

// A job that cannot be recorded as handled is no refused job: its blob
// stays on the relay, and it starts once the store takes writes again.
TEST_F(StoreRefusal, AJobThatCannotBeRecordedStaysAndRunsOnceSpaceReturns) {
  roster::Bot bot = testing::AppFixture::sample_bot("bot-1");
  bot.runner_id = own_id();
  f.add_bot(bot);
  f.add_chat(testing::AppFixture::sample_chat("chat-1", {"bot-1"}));
  f.add_device(testing::AppFixture::sample_device(blobs.sender_id(), "peer"));
  EXPECT_TRUE(roster::save_state(f.app()).ok());
  relay.put_blob_in(blobs.job(blobs.sample_job("job-1", unix_seconds(wall_time(f.clock())))));

  f.app().store.fail_writes(std::string(disk_full));
  testing::LogCapture log("zelto::sync=debug");
  ASSERT_FALSE(sync().ok());
  EXPECT_TRUE(f.turns().jobs().empty());
  EXPECT_TRUE(f.job_blobs().deleted().empty());
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(refused_job_text), std::string::npos) << line;
  EXPECT_EQ(last_seq(), 1);

  f.app().store.fail_writes(std::nullopt);
  ASSERT_TRUE(sync().ok());
  ASSERT_EQ(f.turns().jobs().size(), 1u);
  EXPECT_EQ(f.turns().jobs()[0].id, "job-1");
  // Past the job, and past what this Device uploaded between the pages
  // once it ran: the relay's newest blob.
  const std::vector<roster::BlobIn> listed = relay.blobs();
  ASSERT_FALSE(listed.empty());
  EXPECT_GE(listed.back().seq, 2);
  EXPECT_EQ(last_seq(), listed.back().seq);
}

// A roster or credentials blob that arrives while the disk is full is not
// passed: memory does not keep what the disk did not take, the cursor
// stays before it, and it lands, on disk too, once space returns.
TEST_F(StoreRefusal, ARosterOrCredentialsBlobThatArrivesOnAFullDiskLandsOnceSpaceReturns) {
  const auto has_bot = [this] { return roster::find_bot(f.app(), "bot-synced").has_value(); };
  const auto has_key = [this] {
    return credentials::api_key_credential(f.app().credentials.record.copy(), "deepseek").has_value();
  };
  struct Case {
    const char* name;
    std::function<roster::BlobIn()> blob;
    std::function<bool()> landed;
  };
  const double now = unix_seconds(wall_time(f.clock()));
  const Case cases[] = {
      {"a roster",
       [&] {
         roster::RosterBlob blob;
         blob.bots.push_back(testing::AppFixture::sample_bot("bot-synced"));
         for (const chat::Chat& chat : f.app().roster.state.copy().chats) blob.chats.push_back(chat.meta);
         blob.updated_at = now + 100;
         return blobs.roster(blob);
       },
       has_bot},
      {"credentials",
       [&] {
         credentials::Credentials record;
         *credentials::api_key_field(record, "deepseek") = credentials::ApiKeyCredential{"sk-0123456789abcdef", std::nullopt, 1};
         record.changed_at["deepseek"] = now + 100;
         return blobs.credentials(record);
       },
       has_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = last_seq();
    relay.put_blob_in(c.blob());
    // The disk fills: the store and every file beside it take no writes.
    f.app().store.fail_writes(std::string(disk_full));
    std::optional<relay::RelayStatus> ended;
    {
      const testing::FileSizeLimit full(16);
      ASSERT_TRUE(full.set());
      ended = sync();
    }
    f.app().store.fail_writes(std::nullopt);
    ASSERT_FALSE(ended->ok());
    EXPECT_TRUE(ended->error().message.starts_with(cannot_store_prefix)) << ended->error().message;
    EXPECT_EQ(last_seq(), before);
    EXPECT_FALSE(c.landed());

    ASSERT_TRUE(sync().ok());
    EXPECT_TRUE(c.landed());
    EXPECT_EQ(last_seq(), before + 1);
    f.open();
    give_machine(true);
    EXPECT_TRUE(c.landed());
  }
}

// A folder whose cursor an earlier version moved past records it never
// stored: its first catch-up reads the relay from the start, once, and only
// what was missing is added.
TEST_F(StoreRefusal, AFolderThatPassedRecordsGetsThemBackFromTheStartOnce) {
  send_messages(0, 6);
  ASSERT_TRUE(sync().ok());
  // As the earlier version left it: two messages never stored, the cursor
  // past them. Their rows go, with no mark of a removal made here.
  ASSERT_TRUE(f.app()
                  .store
                  .write_transaction([](sqlite::Connection& connection) -> Result<bool> {
                    ZELTO_TRY_STATUS(connection.execute("DELETE FROM messages WHERE id IN ('m1', 'm4')"));
                    return true;
                  })
                  .ok());
  f.take_events();
  EXPECT_TRUE(owes_catch_up_from_start(f.app()));

  testing::LogCapture log("zelto::sync=info");
  RelayBlobApplier real(BlobContext{f.shared_app(), *identity::machine_record(f.app()), &requests, &held});
  ASSERT_TRUE(drive(catch_up_from_start(f.shared_app(), relay.url(), token, *identity::machine_record(f.app()), real,
                                        history_lock))
                  .ok());
  mark_caught_up_from_start(f.app());
  EXPECT_EQ(stored_ids(), message_ids(0, 6));
  EXPECT_EQ(last_seq(), 7);
  const Ids events = f.take_event_names();
  EXPECT_EQ(std::count(events.begin(), events.end(), "message.added"), 2) << ::testing::PrintToString(events);
  const Ids lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find(catching_up_from_start_text) != std::string::npos; }),
            1);

  EXPECT_FALSE(owes_catch_up_from_start(f.app()));
  f.open();
  EXPECT_FALSE(owes_catch_up_from_start(f.app()));
}

TEST_F(StoreRefusal, AFolderWithoutACursorOwesNoCatchUpFromTheStart) {
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 0; });
  EXPECT_FALSE(owes_catch_up_from_start(f.app()));
  // Marked already: a cursor later does not bring it back.
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 9; });
  EXPECT_FALSE(owes_catch_up_from_start(f.app()));
}

}  // namespace
}  // namespace zelto::sync
