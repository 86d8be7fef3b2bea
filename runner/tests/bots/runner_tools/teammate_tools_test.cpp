/*
 * Runs list_teammates and message_bot directly on the fixture's context and checks both what they
 * answer and what they leave behind. A message that passes its checks goes into the recipient's
 * direct chat as a hand-over, and a job pointing at that message is dispatched for the recipient.
 * The fixture keeps dispatched jobs in its jobs list, so they are inspected here and not run.
 * Tests change hops and chat_id on the context to reach the different outcomes.
 */
#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/bots/runner_tools/teammate_tools.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/tests/bots/runner_tools/runner_tool_fixture.hpp"

namespace zelto::runner_tools {
namespace {

using TeammateTools = RunnerToolFixture;

TEST_F(TeammateTools, ListsEveryBotInRosterOrder) {
  const auto listed = list_teammates(json::Object{}, context);
  ASSERT_TRUE(listed.ok());
  const std::string text = text_of(*listed);
  EXPECT_TRUE(text.starts_with("{\n  \"teammates\": [\n    {\n      \"description\"")) << text;
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok());
  const auto& teammates = parsed->find("teammates")->as_array();
  ASSERT_EQ(teammates.size(), 2u);
  EXPECT_EQ(teammates[0].find("id")->as_string(), "bot-ada");
  EXPECT_EQ(*teammates[0].find("in_this_chat"), json::Value(true));
  EXPECT_EQ(teammates[1].find("id")->as_string(), "bot-bo");
  EXPECT_EQ(*teammates[1].find("in_this_chat"), json::Value(false));
  EXPECT_EQ(json::write_compact(listed->details.get()), R"({"summary":"Listed 2 teammates"})");

  // A chat id that finds nothing is not an error for this tool. The list still comes back, with
  // nobody marked as in the chat.
  context.chat_id = "chat-gone";
  const auto vanished = list_teammates(json::Object{}, context);
  ASSERT_TRUE(vanished.ok());
  const auto relisted = json::parse(text_of(*vanished));
  ASSERT_TRUE(relisted.ok());
  for (const auto& each : relisted->find("teammates")->as_array()) {
    EXPECT_EQ(*each.find("in_this_chat"), json::Value(false));
  }
}

TEST_F(TeammateTools, MessageBotFailuresInCheckOrder) {
  f.add_chat(testing::AppFixture::sample_chat("group-1", {"bot-ada", "bot-bo"}));
  struct Case {
    std::string_view arguments;
    std::uint32_t hops;
    std::string_view chat_id;
    std::string_view failure;
  };
  // Several rows would fail more than one check, which fixes the order: arguments, hop limit,
  // known bot, not oneself, chat exists, bot not already in it. The second row, for instance, has
  // 9 hops but still hears about its arguments, and "nobody" at 8 hops hears about the limit. Ids
  // are matched with their letter case, so BOT-BO is unknown.
  const Case cases[] = {
      {R"({})", 0, "dm-ada", "bot_id and message are required"},
      {R"({"bot_id":5,"message":"do it"})", 9, "dm-ada", "bot_id and message are required"},
      {R"({"bot_id":" \n ","message":"do it"})", 0, "dm-ada", "bot_id and message are required"},
      {R"({"bot_id":"bot-bo","message":null})", 0, "dm-ada", "bot_id and message are required"},
      {R"({"bot_id":"nobody","message":"do it"})", 8, "dm-ada",
       "Bots have passed this along 8 times without the user. Answer the user instead of messaging another bot."},
      {R"({"bot_id":"BOT-BO","message":"do it"})", 0, "gone",
       "No bot with id BOT-BO. Bots: Ada (bot-ada), Bo (bot-bo)"},
      {R"({"bot_id":"bot-ada","message":"do it"})", 0, "gone", "You cannot message yourself"},
      {R"({"bot_id":"bot-bo","message":"do it"})", 0, "gone", "Chat is gone"},
      {R"({"bot_id":"bot-bo","message":"do it"})", 0, "group-1", "Bo is in this chat and reads it. Say it here instead."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arguments));
    // Both are set for each row, since the context is shared and would carry the last row's values
    // over.
    context.hops = c.hops;
    context.chat_id = std::string(c.chat_id);
    const auto sent = message_bot(arguments(c.arguments), context);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().full_text(), c.failure);
  }
  EXPECT_TRUE(jobs.empty());
  EXPECT_FALSE(roster::find_chat(app(), "dm-bo").has_value());
  // The two chats are the fixture's dm-ada and the group added above.
  const std::size_t chats = app().roster.state.with_lock([](const roster::RosterState& s) { return s.chats.size(); });
  EXPECT_EQ(chats, 2u);  // no direct chat was made for Bo
}

TEST_F(TeammateTools, MessageBotHandsOverAndDispatches) {
  f.add_chat(testing::AppFixture::sample_chat("group-2", {"bot-ada", "bot-x"}));
  context.chat_id = "group-2";  // a group without Bo
  // 7 is the highest count that still gets through: the job is sent with 7 + 1 = 8, and a turn
  // that has 8 is refused.
  context.hops = 7;
  const auto sent = message_bot(arguments(R"({"bot_id":" bot-bo ","message":"\n Check the build. \n"})"), context);
  ASSERT_TRUE(sent.ok()) << sent.error().full_text();
  EXPECT_EQ(text_of(*sent), "Messaged Bo. They will answer the user in their own chat and can message you back.");
  EXPECT_EQ(json::write_compact(sent->details.get()),
            R"({"bot_id":"bot-bo","message":"Check the build.","summary":"Messaged Bo"})");

  // Bo had no direct chat: one was made, and the hand-over is in it.
  const auto direct = app().roster.state.with_lock([](const roster::RosterState& s) {
    // Looks for a direct chat whose only member is Bo. If there is none, an empty Chat comes back
    // and its empty id fails the check below.
    for (const auto& chat : s.chats) {
      if (chat.meta.kind == "dm" && chat.meta.bot_ids == std::vector<std::string>{"bot-bo"}) return chat;
    }
    return chat::Chat{};
  });
  ASSERT_FALSE(direct.meta.id.empty());
  const auto messages = messages_of(direct.meta.id);
  ASSERT_EQ(messages.size(), 1u);
  const chat::Message& handoff = messages.front();
  EXPECT_EQ(handoff.author, chat::Author(chat::BotAuthor{"bot-ada"}));
  EXPECT_EQ(handoff.body, chat::Body(chat::HandoffBody{"bot-ada", "bot-bo", "Check the build."}));

  ASSERT_EQ(jobs.size(), 1u);
  const roster::Job& job = jobs.front();
  EXPECT_EQ(job.chat_id, direct.meta.id);
  EXPECT_EQ(job.bot_id, "bot-bo");
  EXPECT_EQ(job.kind, "message");
  EXPECT_EQ(job.trigger_message_id, handoff.id);
  EXPECT_EQ(job.requested_by, f.device_id());
  EXPECT_EQ(job.from_bot_id, std::optional<std::string>("bot-ada"));
  EXPECT_EQ(job.hops, 8u);
  EXPECT_EQ(job.round, 0u);
  EXPECT_FALSE(job.is_winding_down);
  EXPECT_FALSE(job.routine_id || job.check || job.setup || job.signature);
  EXPECT_DOUBLE_EQ(job.created_at, app().clock.wall_seconds());
  // Python's uuid module reads the part after "job-". It accepts several spellings of a UUID, so
  // comparing str(u) with the input also demands the usual lower-case form with hyphens.
  const auto checked = testing::run_python_oracle(R"(
import sys, uuid
s = open(sys.argv[1]).read()
u = uuid.UUID(s[4:])
print(s.startswith("job-") and u.version == 4 and str(u) == s[4:])
)",
                                                  job.id);
  ASSERT_TRUE(checked.ok()) << checked.error().full_text();
  EXPECT_EQ(*checked, "True\n");

  // From a direct chat too; a job at the limit cannot go on.
  context.chat_id = "dm-ada";
  context.hops = 0;
  EXPECT_TRUE(message_bot(arguments(R"({"bot_id":"bot-bo","message":"again"})"), context).ok());
  // The second message joins the first, so an existing direct chat is reused.
  EXPECT_EQ(messages_of(direct.meta.id).size(), 2u);
}

TEST_F(TeammateTools, NoMachineRecordRequestsAsNobody) {
  testing::AppFixture bare;
  roster::Bot ada = testing::AppFixture::sample_bot("bot-ada", "Ada");
  bare.add_bot(ada);
  bare.add_bot(testing::AppFixture::sample_bot("bot-bo", "Bo"));
  bare.add_chat(testing::AppFixture::sample_chat("dm-ada", {"bot-ada"}));
  bare.add_chat(testing::AppFixture::sample_chat("dm-bo", {"bot-bo"}));
  // Everything but the app is kept, including the fixture's dispatch_job, so the job from this
  // second app still lands in jobs. The second app needs its own dm-ada, because the context names
  // that chat.
  RunnerToolContext bare_context = context;
  bare_context.app = bare.shared_app();
  ASSERT_TRUE(message_bot(arguments(R"({"bot_id":"bot-bo","message":"hi"})"), bare_context).ok());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs.front().requested_by, "");
  EXPECT_EQ(jobs.front().chat_id, "dm-bo");
}

}  // namespace
}  // namespace zelto::runner_tools
