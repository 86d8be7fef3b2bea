/*
 * Feeds one ChatRowMemo a series of chat lists and compares its rows with those chat_rows makes
 * afresh, so a row kept from an earlier call must not come back stale.
 */
#include "runner/src/state/store/chat_row_memo.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

// The memo's rows are chat_rows' rows, through changes, removals and
// returns of a chat.
TEST(ChatRowMemo, GivesTheRowsChatRowsGives) {
  std::vector<chat::Chat> a_and_b = {testing::sample_chat("a"), testing::sample_chat("b")};
  std::vector<chat::Chat> b_changed = a_and_b;
  // Same id, new content: a row looked up by id alone would be out of date.
  b_changed[1].unread_count = 7;
  std::vector<chat::Chat> only_a = {a_and_b[0]};
  // Chat b returns after an absence, and in another position.
  std::vector<chat::Chat> b_back_first = {a_and_b[1], a_and_b[0]};
  ChatRowMemo memo;
  for (const auto& chats : {a_and_b, a_and_b, b_changed, only_a, b_back_first}) {
    const std::vector<JsonRow> got = memo.rows(chats);
    const std::vector<JsonRow> want = chat_rows(chats);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, want[i].id);
      ASSERT_TRUE(got[i].json.ok());
      EXPECT_EQ(*got[i].json, *want[i].json);
    }
  }
}

}  // namespace
}  // namespace zelto::store
