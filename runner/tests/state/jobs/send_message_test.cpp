/*
 * Checks how a message from the user is taken in: its "@name" mentions become bot ids, its text is
 * trimmed, it is stored in the transcript, and in a direct chat a turn of the bot starts. The
 * mention tests call plain functions on bots made on the spot. The others send through an app and
 * compare the result with the transcript, the captured log and the turns the fixture recorded.
 * Tests about started turns run the loop until idle after sending, before they look.
 */
#include "runner/src/state/jobs/send_message.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::jobs {
namespace {

using testing::AppFixture;

roster::Bot named_bot(std::string id, std::string name) { return AppFixture::sample_bot(id, name); }

TEST(MentionTest, MentionMatchesAtNeedsTheNameBetweenBoundaries) {
  struct Case {
    std::string_view text;
    bool mentioned;
  };
  // The two sides differ: "_" may stand before the "@" but not after the name. Letters and digits
  // block on both sides, also outside ASCII, as "é" and "٣" show. Case doesn't matter.
  const Case cases[] = {
      {"@Nova, hi", true},
      {"hi (@nova)", true},
      {"say hi @NOVA", true},
      {"_@Nova", true},
      {"@Nova!", true},
      {"a@Nova", false},
      {"é@Nova", false},
      {"٣@Nova", false},
      {"@Nova_x", false},
      {"@Novas", false},
      {"@Nova2", false},
      {"@Novaé", false},
      {"@Nov", false},
      {"@ Nova", false},
  };
  for (const Case& c : cases) {
    // A byte offset: in "é@Nova" it is 2, since "é" takes two bytes in UTF-8.
    const std::size_t at = c.text.find('@');
    EXPECT_EQ(mention_matches_at(c.text, at, "Nova"), c.mentioned) << c.text;
  }
  EXPECT_FALSE(mention_matches_at("@x", 0, ""));
  // A name that ends inside a character of the text does not match.
  EXPECT_FALSE(mention_matches_at("@Caf\xC3\xA9", 0, "Caf\xC3"));
}

TEST(MentionTest, ResolveMentionsKeepsExplicitIdsFirstAndSkipsAmbiguousNames) {
  const std::vector<roster::Bot> bots = {named_bot("b1", "Nova"), named_bot("b2", "NOVA"), named_bot("b3", "Scout"),
                                         named_bot("b4", "Ada")};
  // "@nova" fits both b1 and b2, so it picks neither, and b3 is left.
  EXPECT_EQ(resolve_mentions(bots, "@nova and @Scout", {}), (std::vector<std::string>{"b3"}));
  const std::vector<std::string> explicit_ids = {"b4", "ghost", "b2", "b4"};
  // The explicit ids come first in their given order, without the unknown "ghost" and the second
  // "b4". An id picks b2 although its name is ambiguous. "@ada" then adds nothing, as b4 is
  // already there, and "@scout" adds b3.
  EXPECT_EQ(resolve_mentions(bots, "hey @ada @scout", explicit_ids), (std::vector<std::string>{"b4", "b2", "b3"}));
  // The first "@" that fits is enough.
  EXPECT_EQ(resolve_mentions(bots, "mail a@ada.org, then @Ada", {}), (std::vector<std::string>{"b4"}));
}

TEST(MentionTest, PartitionKeepsTheInputOrder) {
  const std::vector<roster::Bot> bots = {named_bot("b1", "A"), named_bot("b2", "B"), named_bot("b3", "C")};
  // In the opposite order to the bots, so a result that followed this list would show b3 before
  // b2.
  const std::vector<std::string> mentions = {"b3", "b2"};
  auto [mentioned, others] = partition_mentioned_bots(bots, mentions);
  ASSERT_EQ(mentioned.size(), 2u);
  EXPECT_EQ(mentioned[0].id, "b2");
  EXPECT_EQ(mentioned[1].id, "b3");
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].id, "b1");
  auto [none, all] = partition_mentioned_bots(bots, {});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(all.size(), 3u);
}

struct SendTest : ::testing::Test {
  SendTest() {
    f.give_machine_record();
    roster::Bot bot = named_bot("b1", "Nova");
    bot.runner_id = f.device_id();
    f.add_bot(bot);
    f.add_chat(AppFixture::sample_chat("c-dm", {"b1"}));
    // The "b-gone" bots are not added to the roster, so this chat and the group below have members
    // that can't be found there.
    f.add_chat(AppFixture::sample_chat("c-lost", {"b-gone"}));
    chat::Chat group = AppFixture::sample_chat("c-group", {"b-gone", "b-gone-too"});
    f.add_chat(group);
  }

  Result<chat::Message> send(MessageToSend message) { return loop.run(send_user_message(f.shared_app(), std::move(message))); }

  AppFixture f;
  testing::TestLoop loop;
};

TEST_F(SendTest, SendChecksTextAndChatAndStoresTheMessage) {
  const chat::Attachment picture{"att-1", "cat.png", "image/png", 10, std::nullopt, std::nullopt};
  testing::LogCapture logs;
  struct Case {
    std::string name;
    MessageToSend message;
    std::optional<std::string> error;
  };
  // The unknown chat carries a picture, so an upload tried before the chat check would leave a
  // second warning. An empty id is treated like no id and gets a generated one.
  const std::vector<Case> cases = {
      {"blank", {"c-dm", " \n\t ", std::nullopt, {}, {}}, "Empty message"},
      {"unknown chat", {"c-none", "hi @Nova", std::nullopt, {picture}, {}}, "Unknown chat"},
      {"attachment only", {"c-dm", " \n ", std::nullopt, {picture}, {}}, std::nullopt},
      {"empty id", {"c-dm", "  hello @nova ", "", {}, {"b1", "ghost"}}, std::nullopt},
      {"own id", {"c-dm", "hello", "msg-mine", {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto sent = send(c.message);
    if (c.error) {
      ASSERT_FALSE(sent.ok()) << c.name;
      EXPECT_EQ(sent.error().message(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(sent.ok()) << c.name << ": " << sent.error().message();
    // Every accepted row goes to c-dm, so the chat id can be fixed here.
    const auto stored = roster::read_transcript_message(f.app(), "c-dm", sent->id);
    ASSERT_TRUE(stored.has_value()) << c.name;
    EXPECT_EQ(*stored, *sent) << c.name;
  }
  // Nothing was uploaded for the unknown chat; the attachment-only message
  // logged its failed upload (no file) and was stored anyway.
  std::vector<std::string> warnings;
  for (const auto& line : logs.lines()) {
    if (line.find("uploading an attachment") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("name=cat.png"), std::string::npos) << warnings[0];

  // One entry for each accepted row, in the order sent: attachment only, empty id, own id.
  const auto steered = f.turns().steered();
  ASSERT_EQ(steered.size(), 3u);
  const auto& body = std::get<chat::TextBody>(steered[0].body);
  EXPECT_EQ(body.text, "");
  EXPECT_EQ(body.attachments.size(), 1u);
  const auto& mentioned = std::get<chat::TextBody>(steered[1].body);
  EXPECT_EQ(mentioned.text, "hello @nova");
  // b1 is given as an id and also named in the text, yet it is listed once; "ghost" is dropped.
  EXPECT_EQ(mentioned.mentions, (std::vector<std::string>{"b1"}));
  EXPECT_TRUE(steered[1].id.starts_with("msg-"));
  EXPECT_EQ(steered[2].id, "msg-mine");
  EXPECT_TRUE(std::holds_alternative<chat::YouAuthor>(steered[2].author));
}

TEST_F(SendTest, ADirectChatStartsOneTurnOfItsFirstBot) {
  auto sent = send({"c-dm", "hello", std::nullopt, {}, {}});
  ASSERT_TRUE(sent.ok());
  loop.run_until_idle();
  const auto jobs = f.turns().jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind, "turn");
  EXPECT_EQ(jobs[0].bot_id, "b1");
  EXPECT_EQ(jobs[0].trigger_message_id, sent->id);
}

TEST_F(SendTest, ChatsWithoutRosterBotsStoreTheMessageAndStartNothing) {
  for (const std::string chat_id : {"c-lost", "c-group"}) {
    auto sent = send({chat_id, "anyone?", std::nullopt, {}, {}});
    ASSERT_TRUE(sent.ok()) << chat_id;
    EXPECT_TRUE(roster::read_transcript_message(f.app(), chat_id, sent->id).has_value()) << chat_id;
  }
  // Gives a turn the chance to start; without this the two checks below could pass too early.
  loop.run_until_idle();
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());
  EXPECT_TRUE(f.turns().jobs().empty());
}

TEST_F(SendTest, UserSpokeAfterLooksForCompleteUserMessagesAfterTheAnchor) {
  EXPECT_TRUE(roster::store_message(f.app(), testing::user_text("m1", "c-dm", "first", 1), false).ok());
  EXPECT_TRUE(roster::store_message(f.app(), testing::bot_text("m2", "c-dm", "b1", "answer", 2), false).ok());
  // m2 follows m1, but a bot wrote it, so it doesn't count.
  EXPECT_FALSE(user_spoke_after(f.app(), "c-dm", "m1"));
  EXPECT_TRUE(roster::store_message(f.app(), testing::user_text("m3", "c-dm", "again", 3), false).ok());
  EXPECT_TRUE(user_spoke_after(f.app(), "c-dm", "m1"));
  // The anchor itself is left out, and nothing comes after m3.
  EXPECT_FALSE(user_spoke_after(f.app(), "c-dm", "m3"));
  EXPECT_FALSE(user_spoke_after(f.app(), "c-none", "m1"));
}

}  // namespace
}  // namespace zelto::jobs
