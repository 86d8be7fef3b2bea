/*
 * Runs compaction for a turn straight from a stored chat, with no conversation passed in. The
 * function builds the bot's model through the credentials service, has it summarize the older
 * messages and records the result on the chat, where the next context picks it up. One test
 * scripts the model's reply; the other leaves the provider unconnected and expects a failed
 * outcome.
 */
#include "runner/src/bots/turn/chat_compaction.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/turn/compaction_switches.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_attachment_files.hpp"
#include "runner/tests/support/one_provider_credentials.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;
using testing::ScriptedProvider;
using Replies = std::vector<std::vector<agent::AssistantEvent>>;

// A chat of six long messages, the bot's model answering from a script.
struct ChatCompactionTest : ::testing::Test {
  // The app starts unopened so that open_with_one_provider can open it with the test's credentials
  // service, whose model each test then sets.
  ChatCompactionTest() : f(AppFixture::Unopened{}) {
    credentials = &testing::open_with_one_provider(f);
    bot = AppFixture::sample_bot("b1", "Ada");
    bot.provider = "anthropic";
    f.add_bot(bot);
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    // With the memory flush off, the summary is the sole request, and one scripted reply is
    // enough.
    f.set_variable("ZELTO_MEMORY_FLUSH", "0");
    testing::put_long_user_messages(f.app().store, "c1");
  }
  // Looks the chat up anew, so a compaction recorded a moment ago shapes the result.
  std::vector<agent::AgentMessage> context() {
    return build_transcript_context(f.app(), files, *roster::find_chat(f.app(), "c1"), bot, f.home(), std::nullopt);
  }
  Task<agent::CompactionOutcome> compact() {
    return compact_transcript_for_turn(f.app(), files, {}, *roster::find_chat(f.app(), "c1"), bot,
                                       CancellationToken());
  }

  // Members are destroyed in reverse order, so the loop, declared first, outlives the app that is
  // used with it.
  testing::TestLoop loop;
  AppFixture f;
  testing::OneProviderCredentials* credentials = nullptr;
  testing::FakeAttachmentFiles files;
  roster::Bot bot;
};

TEST_F(ChatCompactionTest, WholeTranscriptCompactsAndRecords) {
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
  // The service asks this function for a model; it returns the test's scripted provider on each
  // call.
  credentials->provider = [provider] { return provider; };
  testing::LogCapture log("info");
  agent::CompactionOutcome outcome = loop.run(compact());
  const auto* compacted = std::get_if<agent::compaction_outcome::Compacted>(&outcome);
  ASSERT_NE(compacted, nullptr);
  EXPECT_GT(compacted->result.tokens_before, 50000u);
  const auto chat = roster::find_chat(f.app(), "c1");
  ASSERT_EQ(chat->compactions.size(), 1u);
  // The record names the last message summarized: m0 to m3 went into the summary, which leaves m4
  // and m5.
  EXPECT_EQ(chat->compactions[0].after_message_id, "m3");
  EXPECT_EQ(context().size(), 3u);  // the summary, m4, m5
}

// The bot's model is built through the App's credentials service, which
// here has nothing connected.
TEST(ChatCompaction, AProviderErrorFails) {
  testing::TestLoop loop;
  AppFixture f;
  roster::Bot bot = AppFixture::sample_bot("b1", "Ada");
  bot.provider = "grok";
  f.add_bot(bot);
  f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
  testing::FakeAttachmentFiles files;
  const auto outcome = loop.run(
      compact_transcript_for_turn(f.app(), files, {}, *roster::find_chat(f.app(), "c1"), bot, CancellationToken()));
  // The credentials error arrives as the outcome's text, so a caller needs no separate path for a
  // model that could not be built.
  EXPECT_EQ(outcome, agent::CompactionOutcome(agent::compaction_outcome::Failed{"Grok is not connected"}));
}

}  // namespace
}  // namespace zelto::turn
