/*
 * Exercises compact_chat, which takes a conversation from its caller, has the model summarize the
 * older part and returns the summary followed by the kept messages. It also records the summary on
 * the chat, tied to the last stored message that was summarized, so that a context rebuilt later
 * matches the returned one. The tests use scripted models and compare three things: the returned
 * messages, the chat's record and the rebuilt context. The tie is found through message times,
 * which is why several tests choose their times with care.
 */
#include "runner/src/bots/turn/compact_chat.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/src/compaction/compaction_message.hpp"
#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/turn/chat_compaction.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_memory_operations.hpp"
#include "runner/tests/support/fake_attachment_files.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;
using testing::ScriptedProvider;
using Replies = std::vector<std::vector<agent::AssistantEvent>>;

constexpr double kStart = 1700000000;

// Gives an empty string for a message that is not from the user, has no parts or starts with
// something other than text, so callers can search the result without checks.
std::string first_text(const agent::AgentMessage& message) {
  const auto* user = std::get_if<agent::UserMessage>(&message);
  if (!user || user->content.empty()) return {};
  const auto* text = std::get_if<agent::TextPart>(&user->content.front());
  return text ? std::string(text->text.view()) : std::string();
}

// Holds an app with one bot and one chat, but no messages; each test stores its own. The memory
// flush is off, so scripts need replies for summaries alone. The small limit for recent tokens
// lets a few messages of about 100 tokens trigger a cut.
struct CompactChatTest : ::testing::Test {
  CompactChatTest() {
    bot = AppFixture::sample_bot("b1", "Ada");
    f.add_bot(bot);
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    f.set_variable("ZELTO_MEMORY_FLUSH", "0");
    settings.keep_recent_tokens = 150;
  }
  // Six user messages of about 100 tokens each, a second apart.
  void store_messages(int count = 6, double step = 1) {
    // The number at the start of each text makes the messages unequal, so later comparisons show
    // exactly which ones were kept.
    for (int i = 0; i < count; ++i) {
      // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
      testing::put_message(f.app().store, testing::user_text("m" + std::to_string(i), "c1",
                                                             "t" + std::to_string(i) + std::string(400, 'x'),
                                                             kStart + step * i));
#pragma GCC diagnostic pop
    }
  }
  std::vector<agent::AgentMessage> context() {
    return build_transcript_context(f.app(), files, *roster::find_chat(f.app(), "c1"), bot, f.home(), std::nullopt);
  }
  // Leaves setup unset, which selects a summary of the transcript. The conversation is the
  // caller's and need not match the store, as the unanchored test shows.
  CompactChatInput input(std::shared_ptr<ScriptedProvider> provider, std::vector<agent::AgentMessage> messages) {
    CompactChatInput in;
    in.chat_id = "c1";
    in.bot = bot;
    in.provider = std::move(provider);
    in.conversation = std::move(messages);
    in.settings = settings;
    return in;
  }
  // Reads the chat again on each call and gives nothing when this bot has no record; other bots'
  // records are passed over.
  std::optional<chat::Compaction> record(std::string_view bot_id = "b1") {
    const auto chat = roster::find_chat(f.app(), "c1");
    for (const auto& c : chat->compactions) {
      if (c.bot_id == bot_id) return c;
    }
    return std::nullopt;
  }

  testing::TestLoop loop;
  AppFixture f;
  testing::FakeAttachmentFiles files;
  roster::Bot bot;
  agent::CompactionSettings settings;
};

TEST_F(CompactChatTest, RecordsTheSummaryAtTheLastSummarizedMessageAndKeepsTheRest) {
  store_messages();
  // A second bot's record, ending at m1, must neither shorten this bot's context nor be replaced
  // by its summary.
  roster::set_chat_compaction(f.app(), "c1", "b2", chat::Compaction{"b2", "theirs", "m1", 5, 1});
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
  const auto conversation = context();
  // All six messages are present, so the other bot's compaction was not applied.
  ASSERT_EQ(conversation.size(), 6u);

  CompactOutcome outcome = loop.run(compact_chat(f.app(), input(provider, conversation), CancellationToken()));
  auto* compacted = std::get_if<compact_outcome::Compacted>(&outcome);
  ASSERT_NE(compacted, nullptr);
  EXPECT_TRUE(compacted->recorded);
  ASSERT_GE(compacted->messages.size(), 2u);
  EXPECT_TRUE(agent::compaction_summary_of(compacted->messages).opens_with_compaction);
  // The first returned message is the summary and the rest are kept ones. With 2 kept, they must
  // equal conversation[4] and conversation[5], and the record must name m3, as 5 - 2 = 3.
  const std::size_t kept = compacted->messages.size() - 1;
  for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(compacted->messages[i + 1], conversation[6 - kept + i]);

  const auto mine = record();
  ASSERT_TRUE(mine);
  // Only the start is compared, as the recorded summary may hold more than the model's reply.
  EXPECT_EQ(mine->summary.substr(0, 2), "S1");
  EXPECT_EQ(mine->after_message_id, "m" + std::to_string(5 - kept));
  EXPECT_EQ(mine->tokens_before, compacted->tokens_before);
  EXPECT_EQ(mine->created_at, f.app().clock.wall_seconds());
  EXPECT_EQ(record("b2")->summary, "theirs");  // another bot's record stays
  EXPECT_EQ(provider->call_count(), 1u);
}

TEST_F(CompactChatTest, CompactingTwiceFoldsTheFirstSummaryInAndAnchorsAtTheSummarizedMessage) {
  store_messages();
  // One reply for each compaction, used in order.
  auto provider = std::make_shared<ScriptedProvider>(
      Replies{testing::text_reply("S1"), testing::text_reply("S2")});
  loop.run(compact_chat(f.app(), input(provider, context()), CancellationToken()));
  const auto first = record();
  ASSERT_TRUE(first);

  // Later messages, then the second compaction over the rebuilt context.
  for (int i = 6; i < 9; ++i) {
    // m6 to m8 continue the same times and texts, so nine messages are stored by the second
    // compaction.
    testing::put_message(f.app().store, testing::user_text("m" + std::to_string(i), "c1",
                                                           "t" + std::to_string(i) + std::string(400, 'x'),
                                                           kStart + i));
  }
  // The checkpoint's time belongs to no stored message, so the second anchor must come from the
  // real messages that were summarized.
  f.clock().advance(std::chrono::hours(1));  // the rebuilt checkpoint is stamped now
  const auto rebuilt = context();
  ASSERT_TRUE(agent::compaction_summary_of(rebuilt).opens_with_compaction);
  CompactOutcome outcome = loop.run(compact_chat(f.app(), input(provider, rebuilt), CancellationToken()));
  auto* compacted = std::get_if<compact_outcome::Compacted>(&outcome);
  ASSERT_NE(compacted, nullptr);
  ASSERT_TRUE(compacted->recorded);
  // The second record replaces the first; a bot has one per chat.
  EXPECT_EQ(roster::find_chat(f.app(), "c1")->compactions.size(), 1u);
  const auto second = record();
  EXPECT_EQ(second->summary.substr(0, 2), "S2");
  // The previous summary went into the request.
  const auto calls = provider->calls();
  ASSERT_EQ(calls.size(), 2u);
  bool saw_previous = false;
  // The first summary may sit in any message of the second request, so all of them are searched.
  for (const auto& message : calls[1].request.messages) saw_previous |= first_text(message).find("S1") != std::string::npos;
  EXPECT_TRUE(saw_previous);

  // Not the newest message: the last one summarized.
  const std::size_t kept = compacted->messages.size() - 1;
  // With 2 of m0 to m8 kept, the anchor is m6; naming m8 would drop the kept m7 and m8 from the
  // next context.
  EXPECT_EQ(second->after_message_id, "m" + std::to_string(8 - kept));
  // The next context is the summary and exactly the kept messages.
  const auto next = context();
  ASSERT_EQ(next.size(), compacted->messages.size());
  // Starts at 1, leaving the summary message itself out of the comparison.
  for (std::size_t i = 1; i < next.size(); ++i) EXPECT_EQ(next[i], compacted->messages[i]);
}

TEST_F(CompactChatTest, ASubMillisecondTimeIsItsOwnAnchor) {
  for (int i = 0; i < 6; ++i) {
    // m4 gets a time with a fraction finer than a millisecond. Compared with a time cut to whole
    // milliseconds, 4123.4567 would count as later than 4123, and the anchor would slip back to
    // m3.
    const double at = i == 4 ? kStart + 0.1234567 + 4 : kStart + i;
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    testing::put_message(f.app().store, testing::user_text("m" + std::to_string(i), "c1",
                                                           "t" + std::to_string(i) + std::string(400, 'x'), at));
#pragma GCC diagnostic pop
  }
  settings.keep_recent_tokens = 100;  // keeps only m5
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
  CompactOutcome outcome = loop.run(compact_chat(f.app(), input(provider, context()), CancellationToken()));
  // The summary and m5, which makes m4 the last message summarized.
  ASSERT_EQ(std::get<compact_outcome::Compacted>(outcome).messages.size(), 2u);
  EXPECT_EQ(record()->after_message_id, "m4");
}

TEST_F(CompactChatTest, NothingOrAFailureRecordsNothing) {
  store_messages(2);
  // Two messages of about 100 tokens fit well within this limit, so there is nothing older to
  // summarize and the model is not asked.
  settings.keep_recent_tokens = 20000;
  auto provider = std::make_shared<ScriptedProvider>(Replies{});
  EXPECT_TRUE(std::holds_alternative<compact_outcome::NothingToCompact>(
      loop.run(compact_chat(f.app(), input(provider, context()), CancellationToken()))));

  // A limit below the size of one message leaves something to summarize, so the failing model is
  // reached.
  settings.keep_recent_tokens = 10;
  auto failing = std::make_shared<ScriptedProvider>(Replies{testing::error_reply("model down")});
  CompactOutcome failed = loop.run(compact_chat(f.app(), input(failing, context()), CancellationToken()));
  ASSERT_TRUE(std::holds_alternative<compact_outcome::Failed>(failed));
  EXPECT_NE(std::get<compact_outcome::Failed>(failed).error.find("model down"), std::string::npos);
  // Covers both runs above: neither left a record.
  EXPECT_FALSE(record());
  EXPECT_EQ(provider->call_count(), 0u);
}

TEST_F(CompactChatTest, WithATurnSetupACutOfZeroIsNothingAtOnce) {
  store_messages(2);
  settings.keep_recent_tokens = 20000;
  // Unset means on, so the memory flush could run here; the empty script and the call count show
  // that no request of any kind is made.
  f.set_variable("ZELTO_MEMORY_FLUSH", std::nullopt);
  auto provider = std::make_shared<ScriptedProvider>(Replies{});
  CompactChatInput in = input(provider, context());
  // A setup asks for the summary to be made inside the conversation, with the turn's own prompt,
  // instead of from a transcript.
  in.setup = TurnAgentSetup{agent::SharedText("prompt"), {}, {}};
  EXPECT_TRUE(std::holds_alternative<compact_outcome::NothingToCompact>(
      loop.run(compact_chat(f.app(), std::move(in), CancellationToken()))));
  EXPECT_EQ(provider->call_count(), 0u);
}

TEST_F(CompactChatTest, WithATurnSetupTheCheckpointFallsBackToTheTranscriptSummary) {
  store_messages();
  // One reply is enough, because the fallback is chosen before any request is sent.
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
  CompactChatInput in = input(provider, context());
  in.setup = TurnAgentSetup{agent::SharedText("prompt"), {}, {}};
  testing::LogCapture log("info");
  CompactOutcome outcome = loop.run(compact_chat(f.app(), std::move(in), CancellationToken()));
  ASSERT_TRUE(std::holds_alternative<compact_outcome::Compacted>(outcome));
  // The outcome is Compacted on either path, so the log line is what tells the fallback apart. The
  // input gives no window size, which is the reason it names.
  bool fell_back = false;
  for (const auto& line : log.lines()) {
    fell_back |= line.find("summarizing inside the conversation fell back to a summary of the transcript "
                           "why=the model's window is unknown") != std::string::npos;
  }
  EXPECT_TRUE(fell_back);
}

TEST_F(CompactChatTest, AnUnanchoredSummaryIsNotRecordedAndTranscriptCallersFail) {
  store_messages();
  // A conversation whose messages all predate the stored ones.
  std::vector<agent::AgentMessage> early;
  // Times from 1000 to 1005 milliseconds lie far before kStart, so no stored message is old enough
  // to mark where the summary ends.
  for (int i = 0; i < 6; ++i) early.emplace_back(user_text_message(std::string(400, 'y'), 1000 + i));
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
  testing::LogCapture log("warn");
  CompactOutcome outcome = loop.run(compact_chat(f.app(), input(provider, early), CancellationToken()));
  ASSERT_TRUE(std::holds_alternative<compact_outcome::Compacted>(outcome));
  // The caller still gets its shortened conversation; recorded tells it that the chat does not
  // know of the summary.
  EXPECT_FALSE(std::get<compact_outcome::Compacted>(outcome).recorded);
  EXPECT_FALSE(record());
  // A caller that rebuilds its context from the stored chat would not find this summary, so for it
  // the same outcome counts as a failure.
  EXPECT_EQ(rebuilt_from_transcript(outcome),
            agent::CompactionOutcome(agent::compaction_outcome::Failed{std::string(kUnanchoredSummary)}));
}

TEST(SummarizedAnchorTime, SkipsCustomMessages) {
  // The times are out of order on purpose: the result is the latest one, 5, not that of the last
  // message.
  const std::vector<agent::AgentMessage> messages{
      agent::AgentMessage(agent::compaction_summary_message("s", 1)),
      agent::AgentMessage(user_text_message("a", 5)),
      agent::AgentMessage(user_text_message("b", 3)),
  };
  EXPECT_EQ(summarized_anchor_time(messages), 5);
  // With the summary message alone there is no time to use, and 0 stands for that; its own time of
  // 1 is ignored.
  EXPECT_EQ(summarized_anchor_time(std::span(messages).first(1)), 0);
}

}  // namespace
}  // namespace zelto::turn
