// The outbox's queue order, slot replacement, removal and the transaction
// of queue_outbox_blob, checked through the rows.
#include "runner/src/state/store/outbox.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using testing::dump_tables;
using testing::execute_sql;
using testing::query_integer;
using testing::query_text;

OutboxEntry entry(std::string id, std::optional<std::string> slot = std::nullopt,
                  std::optional<std::string> group = std::nullopt) {
  OutboxEntry e;
  e.kind = "chat";
  e.recipient = "device-" + id;
  // The zero byte in the middle would expose a ciphertext handled as a C string. The last byte is
  // the id's length, so it has to be read before the id is moved away below.
  e.ciphertext = {0x01, 0x00, static_cast<std::uint8_t>(id.size())};
  e.id = std::move(id);
  e.slot_name = std::move(slot);
  e.slot_keep_first = false;
  e.group_name = std::move(group);
  return e;
}

struct OutboxTest : ::testing::Test {
  testing::StoreFolder folder;
  // Members are initialised in the order they are declared, so folder has to stay above this
  // reference into it.
  LocalStore& store = folder.store();
  RosterState state = testing::sample_state(1);

  // A failed ASSERT leaves only this helper and not the test that called it, so the test goes on
  // and may report further failures.
  void queue(const OutboxEntry& e) {
    const Status queued = queue_outbox_blob(store, e, state);
    ASSERT_TRUE(queued.ok()) << queued.error().full_text();
  }
  // id:position of every queued row, in queue order.
  std::string queue_rows() {
    return query_text(store, "SELECT group_concat(id || ':' || position, ' ') FROM (SELECT * FROM outbox ORDER BY position)");
  }
  // An ASSERT cannot be used in a function that returns a value, so a failed peek is recorded by
  // EXPECT and then looks like an empty queue to the caller.
  std::optional<OutboxEntry> peek() {
    Result<std::optional<OutboxEntry>> peeked = peek_outbox(store);
    EXPECT_TRUE(peeked.ok()) << peeked.error().full_text();
    return peeked.ok() ? *peeked : std::nullopt;
  }
};

TEST_F(OutboxTest, ASlotBlobReplacesTheQueuedOneInItsPlace) {
  queue(entry("A"));
  queue(entry("B", "s"));
  queue(entry("C"));
  // D shares only the slot with B; its kind, recipient and group all differ, so a column left over
  // from B would show. B held position 2, and D takes it over instead of joining the end at 4.
  OutboxEntry d = entry("D", "s", "group-1");
  d.kind = "roster";
  d.recipient.reset();
  queue(d);
  EXPECT_EQ(queue_rows(), "'A:1 D:2 C:3'");
  // Peek shows just the front of the queue, so A has to go before D can be compared in full.
  ASSERT_TRUE(remove_outbox_entry(store, "A", state).ok());
  EXPECT_EQ(peek(), d) << "every column of the slot row takes the new entry's value";
}

TEST_F(OutboxTest, PositionsAreNeverReused) {
  for (int n = 1; n <= 7; ++n) queue(entry("blob-" + std::to_string(n)));
  // Emptying the table is the hardest case: with no rows left, the next position cannot be worked
  // out from them, yet it must be 8 and not 1.
  for (int n = 1; n <= 7; ++n) ASSERT_TRUE(remove_outbox_entry(store, "blob-" + std::to_string(n), state).ok());
  EXPECT_EQ(peek(), std::nullopt);
  queue(entry("next"));
  EXPECT_EQ(queue_rows(), "'next:8'");
}

TEST_F(OutboxTest, PeekLeavesTheEntryInPlace) {
  EXPECT_EQ(peek(), std::nullopt);
  queue(entry("A"));
  queue(entry("B"));
  const std::optional<OutboxEntry> first = peek();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->id, "A");
  EXPECT_EQ(peek(), first);
}

TEST_F(OutboxTest, KeepFirstReadsBackAsStored) {
  OutboxEntry kept = entry("K", "machine");
  kept.slot_keep_first = true;
  queue(kept);
  EXPECT_EQ(peek(), kept);
  ASSERT_TRUE(remove_outbox_entry(store, "K", state).ok());

  OutboxEntry plain = entry("P");
  plain.slot_keep_first = true;  // no slot: stored as 0
  queue(plain);
  EXPECT_EQ(query_integer(store, "SELECT slot_keep_first FROM outbox"), 0);
  ASSERT_TRUE(peek().has_value());
  EXPECT_FALSE(peek()->slot_keep_first);
  EXPECT_EQ(peek()->slot_name, std::nullopt);

  // The value is set by SQL because an entry's bool can supply only 0 or 1. The row still has no
  // slot, so the flag is read as stored, without regard to the slot.
  execute_sql(store, "UPDATE outbox SET slot_keep_first = 5");
  EXPECT_TRUE(peek()->slot_keep_first) << "any non-zero flag reads true";
}

TEST_F(OutboxTest, RemovingAnUnknownIdStillWritesTheMetadata) {
  queue(entry("A"));
  // State 9 differs from the fixture's state 1, so a last_seq of 9 can come only from this
  // removal, although it matched no row.
  RosterState later = testing::sample_state(9);
  ASSERT_TRUE(remove_outbox_entry(store, "nope", later).ok());
  EXPECT_EQ(query_integer(store, "SELECT last_seq FROM metadata"), 9);
  EXPECT_EQ(queue_rows(), "'A:1'");
}

TEST_F(OutboxTest, DroppingAGroupTakesOnlyItsRows) {
  queue(entry("A", std::nullopt, "g1"));
  queue(entry("B", "slot-b", "g1"));
  queue(entry("C", std::nullopt, "g2"));
  queue(entry("D"));
  // B goes although it has a slot, and D stays because a row without a group matches no name. C
  // and D keep positions 3 and 4, as the gap is not closed.
  ASSERT_TRUE(drop_outbox_group(store, "g1").ok());
  EXPECT_EQ(queue_rows(), "'C:3 D:4'");
  ASSERT_TRUE(drop_outbox_group(store, "none").ok());
  EXPECT_EQ(queue_rows(), "'C:3 D:4'");
}

TEST_F(OutboxTest, AQueuedIdAgainFailsTheWholeTransaction) {
  queue(entry("A"));
  const std::string before = dump_tables(store);
  // State 5 differs from the state 1 stored with the first entry. Were any part of it written
  // before the duplicate id failed, the dump below would change.
  const Status again = queue_outbox_blob(store, entry("A"), testing::sample_state(5));
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().full_text().find("UNIQUE"), std::string::npos) << again.error().full_text();
  EXPECT_EQ(dump_tables(store), before) << "metadata, roster and applied_blobs rolled back";
}

TEST_F(OutboxTest, ARemovalNamesThePeekedIdOnly) {
  queue(entry("before"));
  queue(entry("X", "s"));
  ASSERT_TRUE(remove_outbox_entry(store, "before", state).ok());
  ASSERT_EQ(peek()->id, "X");
  // Y takes over X's row at position 2 after X was peeked. The removal of X then matches nothing,
  // so Y stays queued; a removal by position or slot would lose it.
  queue(entry("Y", "s"));
  ASSERT_TRUE(remove_outbox_entry(store, "X", state).ok());
  EXPECT_EQ(queue_rows(), "'Y:2'");
}

TEST_F(OutboxTest, QueueingWritesTheSnapshotItBelongsTo) {
  RosterState saved = testing::sample_state(1);
  ASSERT_TRUE(save_roster_tables(store, saved).ok());
  // The next state departs from the saved one in every list that is checked for being written or
  // left alone. The applied blobs are copied from the saved state, so the new id can reach that
  // list only through the queueing itself.
  RosterState next = testing::sample_state(2);
  next.devices.pop_back();
  next.chats.push_back(testing::sample_chat("chat-3"));
  next.bots.push_back(testing::sample_bot("bot-3"));
  next.routines.clear();
  next.applied_blobs = saved.applied_blobs;
  const Status queued = queue_outbox_blob(store, entry("blob-new", std::nullopt, "chat-3"), next);
  ASSERT_TRUE(queued.ok()) << queued.error().full_text();

  Result<RosterState> loaded = load_local_store(store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->last_seq, 2);
  EXPECT_EQ(loaded->machine_blob_hash, next.machine_blob_hash);
  EXPECT_EQ(loaded->devices, next.devices);
  EXPECT_EQ(loaded->chats, next.chats);
  EXPECT_EQ(loaded->bots, saved.bots) << "bots are not written here";
  EXPECT_EQ(loaded->routines, saved.routines) << "routines are not written here";
  EXPECT_EQ(loaded->group_deletes, saved.group_deletes);
  // The queued entry's id is added at the end of the applied blobs, although the state passed in
  // did not hold it.
  EXPECT_EQ(loaded->applied_blobs.back(), "blob-new");
  EXPECT_EQ(queue_rows(), "'blob-new:1'");
}

}  // namespace
}  // namespace zelto::store
