/*
 * Stores messages of three chats and checks how their text messages are read back in one call. The
 * read gives one list for each requested chat, in the order of the request. The whole and ranged
 * reads run under both plans and must agree, as each result is rendered to a string and compared.
 * After that come a regex filter over the stored JSON and a row whose JSON has been broken.
 */
#include <gtest/gtest.h>

#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/recall_texts.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::store {
namespace {

TEST(RecallTexts, ChatsInOnePassEachInPositionOrder) {
  testing::AppFixture f;
  app::App& app = f.app();
  std::vector<std::string> ids;
  auto put = [&](std::string chat_id, double at, chat::Body body) {
    chat::Message message = roster::new_message(chat_id, chat::YouAuthor{}, std::move(body), app.clock);
    // Replaces the time new_message gave, so that the range bounds below fall between known rows.
    message.created_at = at;
    ASSERT_TRUE(upsert_message_row(app.store, message).ok());
    // The ids follow the order of the put calls, so ids[5] is the row of c1.
    ids.push_back(message.id);
  };
  auto text = [](std::string words) { return chat::Body(chat::TextBody{std::move(words), {}, {}}); };
  put("a", 10, text("a1"));
  put("b", 11, text("b1"));
  put("a", 12, text("a2"));
  put("b", 13, chat::Body(chat::NoticeBody{"not a text", std::nullopt}));
  put("b", 14, text("b2"));
  put("c", 15, text("c1"));
  put("c", 16, text("c2"));

  // Both plans give the same.
  auto texts_of = [&](std::vector<std::string> chats, std::optional<double> from, std::optional<double> to) {
    std::string outs[2];
    const TextsReadPlan plans[2] = {TextsReadPlan::by_chat, TextsReadPlan::one_pass};
    for (int p = 0; p < 2; ++p) {
      const auto read = read_texts_of_chats_in_range(app.store, chats, from, to, plans[p]);
      EXPECT_TRUE(read.ok());
      for (const auto& chat : *read) {
        outs[p] += "[";
        for (const auto& message : chat) outs[p] += std::get<chat::TextBody>(message.body).text + " ";
        outs[p] += "]";
      }
    }
    EXPECT_EQ(outs[0], outs[1]);
    return outs[0];
  };
  // An unknown chat still gets its own empty list, so results line up with the request by index.
  EXPECT_EQ(texts_of({"b", "a", "zz"}, std::nullopt, std::nullopt), "[b1 b2 ][a1 a2 ][]");
  // b1 at 11 is in, so the lower bound is inclusive. The row at 13 is a notice and b2 at 14 is too
  // late.
  EXPECT_EQ(texts_of({"a", "b"}, 11, 13), "[a2 ][b1 ]");
  EXPECT_EQ(texts_of({}, std::nullopt, std::nullopt), "");

  // The filter sees the stored JSON: only a1's holds "a1" in quotes.
  const Regex a1 = *Regex::compile("\"a1\"");
  const auto filtered = read_texts_of_chats_in_range(app.store, std::vector<std::string>{"a", "b"}, std::nullopt,
                                                     std::nullopt, TextsReadPlan::by_chat, &a1);
  ASSERT_TRUE(filtered.ok());
  EXPECT_EQ((*filtered)[0].size(), 1u);
  EXPECT_TRUE((*filtered)[1].empty());

  // A row that does not decode empties its chat only.
  ASSERT_TRUE(app.store.with_connection([&](sqlite::Connection& connection) {
    // c2 still decodes, but it goes with c1 because the whole chat comes back empty.
    return connection.execute("UPDATE messages SET message_json = '{' WHERE id = '" + ids[5] + "'");
  }).ok());
  EXPECT_EQ(texts_of({"a", "c"}, std::nullopt, std::nullopt), "[a1 a2 ][]");
}

}  // namespace
}  // namespace zelto::store
