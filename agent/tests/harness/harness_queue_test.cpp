/*
 * Checks a HarnessQueue on its own, without a harness or a loop. Messages enter with a kind and
 * get an id; they leave through take_by_mode, which hands out one kind at a time, or through
 * remove, which goes by id. Whatever is left keeps its order and its ids.
 */
#include "agent/src/harness/harness_queue.hpp"

#include <gtest/gtest.h>

namespace zelto::agent {
namespace {

AgentMessage user_text(std::string_view t) { return UserMessage{{TextPart{SharedText(t)}}, 0}; }

// Expects user messages whose first part is text; std::get throws on any other kind.
std::vector<std::string> queued_texts(const std::vector<AgentMessage>& messages) {
  std::vector<std::string> texts;
  for (const AgentMessage& m : messages) {
    texts.emplace_back(std::get<TextPart>(std::get<UserMessage>(m).content[0]).text.view());
  }
  return texts;
}

std::vector<std::string> ids_of(const std::vector<QueuedItem>& items) {
  std::vector<std::string> ids;
  for (const QueuedItem& item : items) ids.push_back(item.id);
  return ids;
}

// One counter serves all three kinds, so an id names an item without its kind, and items() lists
// them in the order they were queued.
TEST(HarnessQueue, IdsCountAcrossKinds) {
  HarnessQueue queue(QueueMode::OneAtATime, QueueMode::OneAtATime);
  EXPECT_EQ(queue.enqueue(QueueKind::Steer, user_text("a")), "q-1");
  EXPECT_EQ(queue.enqueue(QueueKind::NextRun, user_text("b")), "q-2");
  EXPECT_EQ(queue.enqueue(QueueKind::FollowUp, user_text("c")), "q-3");
  const std::vector<QueuedItem> items = queue.items();
  EXPECT_EQ(ids_of(items), (std::vector<std::string>{"q-1", "q-2", "q-3"}));
  EXPECT_EQ(items[1].kind, QueueKind::NextRun);
}

// The first constructor mode governs Steer and the second FollowUp. The steers are q-2 and q-4,
// placed between the others, so taking them must leave q-1, q-3 and q-5. The last expected take is
// empty: a drained kind gives nothing rather than failing.
TEST(HarnessQueue, TakesFollowTheMode) {
  struct Case {
    QueueMode mode;
    std::vector<std::vector<std::string>> takes;
  };
  const Case cases[] = {
      {QueueMode::OneAtATime, {{"s1"}, {"s2"}, {}}},
      {QueueMode::All, {{"s1", "s2"}, {}}},
  };
  for (const Case& c : cases) {
    HarnessQueue queue(c.mode, QueueMode::OneAtATime);
    queue.enqueue(QueueKind::FollowUp, user_text("f1"));
    queue.enqueue(QueueKind::Steer, user_text("s1"));
    queue.enqueue(QueueKind::NextRun, user_text("n1"));
    queue.enqueue(QueueKind::Steer, user_text("s2"));
    queue.enqueue(QueueKind::FollowUp, user_text("f2"));
    for (const auto& expected : c.takes) EXPECT_EQ(queued_texts(queue.take_by_mode(QueueKind::Steer)), expected);
    EXPECT_EQ(ids_of(queue.items()), (std::vector<std::string>{"q-1", "q-3", "q-5"}));
    // Two follow-ups are waiting, but one-at-a-time hands out just the older.
    EXPECT_EQ(queued_texts(queue.take_by_mode(QueueKind::FollowUp)), std::vector<std::string>{"f1"});
    EXPECT_EQ(queued_texts(queue.take_by_mode(QueueKind::NextRun)), std::vector<std::string>{"n1"});
  }
}

TEST(HarnessQueue, RemoveByIdGivesWhatRemains) {
  HarnessQueue queue(QueueMode::OneAtATime, QueueMode::OneAtATime);
  queue.enqueue(QueueKind::Steer, user_text("a"));
  queue.enqueue(QueueKind::Steer, user_text("b"));
  std::vector<QueuedItem> remaining;
  EXPECT_FALSE(queue.remove("q-9", remaining));
  EXPECT_TRUE(remaining.empty());
  EXPECT_TRUE(queue.remove("q-1", remaining));
  EXPECT_EQ(ids_of(remaining), std::vector<std::string>{"q-2"});
  EXPECT_TRUE(queue.remove("q-2", remaining));
  // `remaining` still held q-2 from the call before, so an empty list shows that remove replaces
  // its content and does not append.
  EXPECT_TRUE(remaining.empty());
}

}  // namespace
}  // namespace zelto::agent
