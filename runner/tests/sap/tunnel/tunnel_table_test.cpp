/*
 * Tests the tunnel table and the delivery order on their own, without sockets or requests.
 * accept_tunnel_message takes a numbered message and returns those that are now ready, keeping
 * early ones in the entry until the gap before them is filled. The last test covers DeliveryOrder,
 * which lets tasks finish in the order they took their turns, whatever order they run in.
 */
#include "runner/src/sap/tunnel/tunnel_table.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/test_loop.hpp"

namespace zelto::tunnel {
namespace {

// Joins the messages into one text so that order and content are compared at once; a close without
// a code shows as a dash.
std::string text_of(const std::vector<TunnelMessage>& messages) {
  std::string text;
  for (const TunnelMessage& message : messages) {
    if (const auto* data = std::get_if<TunnelData>(&message)) {
      text += data->bytes;
    } else {
      text += "|close:" + std::get<TunnelClose>(message).code.value_or("-");
    }
  }
  return text;
}

// A message holds its share of the totals, so a table's rows give copies.
TunnelMessage copy_of(const TunnelMessage& message) {
  if (const auto* data = std::get_if<TunnelData>(&message)) return TunnelData{data->bytes};
  return std::get<TunnelClose>(message);
}

TEST(TunnelTable, MessagesLeaveInSequenceOrderAndRepeatsAreDropped) {
  TunnelTable table;
  ASSERT_TRUE(register_tunnel(table, "c1", "peer", "S1").ok());
  TunnelEntry& entry = table.entries.at("c1");
  struct Step {
    std::uint64_t seq;
    TunnelMessage message;
    std::string ready;
  };
  // The upper-case repeats show that the first copy of a number wins. Seq 0 releases 0 and 1 and
  // stops at the missing 2; seq 2 then releases itself and the close at 3. Seq 4 comes after the
  // close and is dropped.
  const Step steps[] = {
      {1, TunnelData{"b"}, ""}, {1, TunnelData{"B"}, ""},      {3, TunnelClose{"x"}, ""},
      {0, TunnelData{"a"}, "ab"}, {0, TunnelData{"A"}, ""},      {2, TunnelData{"c"}, "c|close:x"},
      {4, TunnelData{"d"}, ""},   {2, TunnelData{"late"}, ""},
  };
  for (const Step& step : steps) {
    auto ready = accept_tunnel_message(entry, step.seq, copy_of(step.message));
    ASSERT_TRUE(ready.ok());
    EXPECT_EQ(text_of(*ready), step.ready) << "seq " << step.seq;
  }
  // The close used number 3, so the count stands at 4.
  EXPECT_EQ(entry.next_seq, 4u);
  EXPECT_TRUE(entry.closed);
  EXPECT_TRUE(entry.pending.empty());
}

TEST(TunnelTable, NothingAfterTheCloseIsTaken) {
  TunnelTable table;
  ASSERT_TRUE(register_tunnel(table, "c1", "peer", "S1").ok());
  TunnelEntry& entry = table.entries.at("c1");
  // Early data after an early close: the gap's filling ends at the close.
  ASSERT_TRUE(accept_tunnel_message(entry, 3, TunnelData{"after"}).ok());
  ASSERT_TRUE(accept_tunnel_message(entry, 2, TunnelClose{}).ok());
  ASSERT_TRUE(accept_tunnel_message(entry, 1, TunnelData{"b"}).ok());
  // Releases 0, 1 and the close at 2; the data waiting at 3 is thrown away instead of being
  // returned or kept.
  auto filled = accept_tunnel_message(entry, 0, TunnelData{"a"});
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(text_of(*filled), "ab|close:-");
  EXPECT_TRUE(entry.closed);
  EXPECT_TRUE(entry.pending.empty());
  // Late data is no error, it just yields nothing, so a sender that has not noticed the close is
  // not refused.
  auto late = accept_tunnel_message(entry, 3, TunnelData{"after"});
  ASSERT_TRUE(late.ok());
  EXPECT_TRUE(late->empty());
}

TEST(TunnelTable, ThirtyTwoWaitAtMostAndTheGapStillFills) {
  TunnelTable table;
  ASSERT_TRUE(register_tunnel(table, "c1", "peer", "S1").ok());
  TunnelEntry& entry = table.entries.at("c1");
  for (std::uint64_t seq = 1; seq <= 32; ++seq) ASSERT_TRUE(accept_tunnel_message(entry, seq, TunnelData{"x"}).ok());
  // At this level a refusal leaves the entry as it was, so the missing message can still be
  // accepted afterwards.
  auto refused = accept_tunnel_message(entry, 33, TunnelData{"x"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), out_of_order_text);
  EXPECT_EQ(entry.pending.size(), 32u);
  // A repeat of a waiting one is still only a repeat.
  EXPECT_TRUE(accept_tunnel_message(entry, 5, TunnelData{"x"}).ok());
  auto filled = accept_tunnel_message(entry, 0, TunnelData{"x"});
  ASSERT_TRUE(filled.ok());
  // The 32 waiting messages and the one that filled the gap.
  EXPECT_EQ(filled->size(), 33u);
}

TEST(TunnelTable, AnIdIsOpenOnceAndRemovedOnlyByItsOwnOpening) {
  TunnelTable table;
  auto first = register_tunnel(table, "c1", "peer", "S1");
  ASSERT_TRUE(first.ok());
  auto again = register_tunnel(table, "c1", "peer", "S1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "bad_request: connection c1 is already open");
  // The serial tells one opening of an id from the next, so a removal must name the opening it
  // means.
  ASSERT_TRUE(remove_tunnel(table, "c1", first->serial).has_value());
  auto second = register_tunnel(table, "c1", "peer", "S1");
  ASSERT_TRUE(second.ok());
  // The first tunnel's task, ending late, leaves the second one alone.
  EXPECT_FALSE(remove_tunnel(table, "c1", first->serial).has_value());
  EXPECT_TRUE(table.entries.contains("c1"));
}

TEST(DeliveryOrder, TurnsCompleteInTheOrderTaken) {
  testing::TestLoop loop;
  auto order = std::make_shared<DeliveryOrder>();
  std::vector<int> done;
  // The coroutines use the captures of this lambda, so it has to stay alive until the loop has
  // finished them.
  auto take = [&](int label, DeliveryTurn turn) -> Task<void> {
    co_await turn.wait();
    done.push_back(label);
  };
  // The turns are taken here, in the order 0 to 3; when the tasks start later makes no difference.
  DeliveryTurn zero(order, order->take_turn());
  DeliveryTurn one(order, order->take_turn());
  DeliveryTurn two(order, order->take_turn());
  DeliveryTurn three(order, order->take_turn());
  loop.start(take(3, std::move(three)));
  loop.start(take(1, std::move(one)));
  loop.run_until_idle();
  // Turns 3 and 1 are running but wait, since turn 0 has not finished.
  EXPECT_TRUE(done.empty());
  {
    // A turn whose holder went away does not hold the others back.
    DeliveryTurn gone = std::move(two);
  }
  loop.start(take(0, std::move(zero)));
  loop.run_until_idle();
  // Turn 0 lets 1 go, and the abandoned turn 2 is passed over so that 3 can follow.
  EXPECT_EQ(done, (std::vector<int>{0, 1, 3}));
}

}  // namespace
}  // namespace zelto::tunnel
