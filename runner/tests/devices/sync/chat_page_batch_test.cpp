// A page of chat upserts goes to the store in one transaction: a failure
// inside it must neither lose the page's other messages nor leave the page
// recorded as applied when its messages are not stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <fmt/format.h>

#include "runner/src/devices/sync/incoming_blobs.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/blob_factory.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

constexpr int kMessages = 30;

std::string message_id(int i) { return fmt::format("m{}", i); }
std::string message_text(int i) { return "text " + std::to_string(i); }

struct ChatPageBatch : testing_support::SyncSetup, ::testing::TestWithParam<std::size_t> {
  UnansweredRequests requests;
  HeldMachineBlobs held;
  AsyncMutex history_lock;
  std::string token;

  ChatPageBatch() : SyncSetup(true) {
    give_machine(true);
    token = sign_in();
    f.add_chat(testing::AppFixture::sample_chat("c1"));
    past_first_sync();
    testing::BlobFactory blobs(testing::AppFixture::test_account_key(), machine.box_public_key_text());
    for (int i = 0; i < kMessages; ++i) {
      relay.put_blob_in(blobs.chat(chat::UpsertOp{testing::user_text(message_id(i), "c1", message_text(i), i)}));
    }
    relay.set_blob_page_size(GetParam());
  }

  relay::RelayStatus sync() {
    RelayBlobApplier applier(BlobContext{f.shared_app(), *identity::machine_record(f.app()), &requests, &held});
    return drive(
        sync_incoming_blobs(f.shared_app(), relay.url(), token, *identity::machine_record(f.app()), applier, history_lock));
  }
  std::optional<std::string> stored_text(int i) {
    auto row = store::read_message_row(f.app().store, "c1", message_id(i));
    if (!row.ok() || !*row) return std::nullopt;
    const auto* text = std::get_if<chat::TextBody>(&(*row)->body);
    return text ? std::optional(text->text) : std::nullopt;
  }
  store::RosterState stored_state() { return store::load_local_store(f.app().store).value(); }
};

TEST_P(ChatPageBatch, AMessageTheStoreRefusesKeepsNoneOfTheOthersOut) {
  // A stored row that no longer reads makes the upsert of its id fail.
  f.app().store.with_connection([](sqlite::Connection& c) {
    ASSERT_TRUE(c.execute("INSERT INTO messages (id, chat_id, position, sort_at, created_at, author_kind, "
                          "author_bot_id, body_kind, is_complete, text_nonempty, message_json) VALUES "
                          "('m5', 'c1', 1, 0, 0, 'you', NULL, 'text', 1, 1, 'not json')")
                    .ok());
  });
  ASSERT_TRUE(sync().ok());
  for (int i = 0; i < kMessages; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(stored_text(i), message_text(i)) << i;
  }
  EXPECT_EQ(stored_state().last_seq, kMessages + 1);
}

TEST_P(ChatPageBatch, APageThatDidNotReachTheStoreIsFetchedAgain) {
  f.app().store.fail_writes("disk full");
  (void)sync();
  // The process ends here; a new one reads what was stored.
  f.open();
  give_machine(true);
  const store::RosterState after_failure = stored_state();
  EXPECT_EQ(after_failure.last_seq, 1);
  for (const roster::BlobIn& blob : relay.blobs()) {
    EXPECT_EQ(std::count(after_failure.applied_blobs.begin(), after_failure.applied_blobs.end(), blob.id), 0)
        << blob.id;
  }
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(stored_text(i), std::nullopt) << i;

  ASSERT_TRUE(sync().ok());
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(stored_text(i), message_text(i)) << i;
  EXPECT_EQ(stored_state().last_seq, kMessages + 1);
}

// Pages under and over the size that mutes the sync while it applies them.
INSTANTIATE_TEST_SUITE_P(PageSizes, ChatPageBatch, ::testing::Values(std::size_t{10}, std::size_t{30}));

}  // namespace
}  // namespace zelto::sync
