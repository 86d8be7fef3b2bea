/*
 * Checks compaction before a turn starts, which has two causes: too many messages since the last
 * checkpoint, or a prompt and context that exceed the model's budget. Tables pin the budget sum
 * and the choice between the two; the fixture test then runs compact_before_turn on a chat of 401
 * messages against a scripted model. The chat's records, the log and the number of requests show
 * which path was taken. A failed compaction is only logged, so the turn can go on.
 */
#include "runner/src/bots/turn/pre_turn_compaction.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/src/compaction/context_estimate.hpp"
#include "models/src/raw_model.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/log_capture.hpp"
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
using Replies = std::vector<std::vector<agent::AssistantEvent>>;

// The context is one user message of the given size, whose token estimate the budget cases take as
// their measure.
std::vector<agent::AgentMessage> text_context(std::size_t bytes) {
  return {agent::AgentMessage(user_text_message(std::string(bytes, 'x'), 0))};
}

// The prompt's tokens and the context's are added and compared with the window less the reserve;
// only a sum above that is over. With a reserve larger than the window the budget is 0, so an
// empty prompt still fits and a single byte does not.
TEST(PreTurnCompaction, Budget) {
  struct Case {
    std::string prompt;
    std::size_t context_bytes;
    std::uint64_t window, reserve;
    bool over;
  };
  // Measured here instead of written as a number, so the last two cases stay exactly at the budget
  // and one token below it if the estimate changes.
  const std::uint64_t context_tokens =
      agent::estimate_context_tokens(text_context(400)).tokens;  // the estimate of the context below
  const Case cases[] = {
      {"12345", 0, 16386, 16384, false},  // 2 tokens for 5 bytes, budget 2
      {"12345", 0, 16385, 16384, true},   // budget 1
      {"1234", 0, 16385, 16384, false},   // 1 token
      {"", 0, 100, 16384, false},         // budget 0, nothing counted
      {"x", 0, 100, 16384, true},         // budget 0
      {std::string(4000, 'x'), 400, 0, 16384, false},  // no window, never over
      {"", 400, 16384 + context_tokens, 16384, false},
      {"", 400, 16384 + context_tokens - 1, 16384, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Zero bytes must mean no message at all, as even an empty message could add to the estimate.
    const auto context = c.context_bytes ? text_context(c.context_bytes) : std::vector<agent::AgentMessage>{};
    EXPECT_EQ(is_over_context_budget(c.prompt, context, c.window, c.reserve), c.over) << "case " << i;
  }
}

// The arguments are whether compaction is on, the number of messages in the backlog, and whether
// the budget is exceeded. Off wins over everything. A backlog above 400 takes the whole transcript
// whatever the budget says; at exactly 400 only the budget can still ask for a compaction.
TEST(PreTurnCompaction, Choice) {
  EXPECT_EQ(choose_pre_turn_compaction(false, 5000, true), PreTurnCompaction::none);
  EXPECT_EQ(choose_pre_turn_compaction(true, 401, false), PreTurnCompaction::whole_transcript);
  EXPECT_EQ(choose_pre_turn_compaction(true, 401, true), PreTurnCompaction::whole_transcript);
  EXPECT_EQ(choose_pre_turn_compaction(true, 400, true), PreTurnCompaction::turn_context);
  EXPECT_EQ(choose_pre_turn_compaction(true, 400, false), PreTurnCompaction::none);
}

// A chat of 401 messages, more than the part a compaction keeps, with the
// bot's model answering from a script.
struct PreTurnCompactionTest : ::testing::Test {
  // The app is left unopened so that open_with_one_provider can open it with credentials the test
  // controls. It returns a reference to them, and the pointer is kept so that each script can swap
  // the provider.
  PreTurnCompactionTest() : f(AppFixture::Unopened{}) {
    credentials = &testing::open_with_one_provider(f);
    bot = AppFixture::sample_bot("b1", "Ada");
    f.add_bot(bot);
    chat = AppFixture::sample_chat("c1", {"b1"});
    f.add_chat(chat);
    // Gives m0 to m400, one more than the backlog limit of 400.
    for (int i = 0; i < 401; ++i) {
      testing::put_message(f.app().store,
                           testing::user_text("m" + std::to_string(i), "c1", std::string(200, 'x'), i));
    }
  }
  // The model's window is known, so a turn's context is compacted in its
  // own conversation first.
  void give_replies(Replies replies) {
    testing::ScriptedProvider::Settings settings;
    auto model = std::make_shared<models::RawModel>();
    model->provider = "scripted";
    model->id = "scripted-model";
    model->context_window = 200000;
    settings.model = std::move(model);
    provider = std::make_shared<testing::ScriptedProvider>(std::move(replies), std::move(settings));
    // The lambda holds its own shared pointer, so a later call must replace it as well as the
    // member. Each new provider starts with a call count of zero.
    credentials->provider = [p = provider] { return p; };
  }
  bool compact(const PreTurnCompactionInput& input) {
    return loop.run(compact_before_turn(f.app(), files, {}, input, CancellationToken()));
  }
  // Reads the stored chat, not the chat member, which is the test's own copy and is changed by
  // hand below.
  std::size_t recorded() { return roster::find_chat(f.app(), "c1")->compactions.size(); }

  testing::TestLoop loop;
  AppFixture f;
  testing::OneProviderCredentials* credentials = nullptr;
  std::shared_ptr<testing::ScriptedProvider> provider;
  testing::FakeAttachmentFiles files;
  roster::Bot bot;
  chat::Chat chat;
};

TEST_F(PreTurnCompactionTest, CompactsBeforeTheTurnByBacklogOrBudget) {
  // The window is 0, so no budget applies and only the backlog can cause a compaction.
  const PreTurnCompactionInput input{chat, bot, {}, "prompt", {}, 0, turn_compaction_settings(f.app())};
  testing::LogCapture log("info");

  // The backlog compacts the whole transcript, whatever the turn's context.
  give_replies({testing::text_reply("S1")});
  EXPECT_TRUE(compact(input));
  ASSERT_EQ(recorded(), 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("compacted before the turn bot=Ada chat=c1 tokens_before=" +
                                std::to_string(roster::find_chat(f.app(), "c1")->compactions[0].tokens_before)),
            std::string::npos);

  // Off: nothing, whatever the backlog.
  f.set_variable("ZELTO_COMPACTION", "0");
  // A new input is needed because the settings are read when it is built; the earlier one would
  // still say that compaction is on.
  const PreTurnCompactionInput off{chat, bot, {}, "prompt", {}, 0, turn_compaction_settings(f.app())};
  EXPECT_FALSE(off.settings.enabled);
  EXPECT_FALSE(compact(off));
  // Still the one request from the first compaction.
  EXPECT_EQ(provider->call_count(), 1u);

  // A checkpoint near the end: only the budget can compact, the turn's
  // context with the turn's prompt; a failure is logged and the turn goes
  // on.
  f.set_variable("ZELTO_COMPACTION", "1");
  // Added only to the test's copy of the chat. With a checkpoint at m399, hardly anything of m0 to
  // m400 is left after it, so the backlog no longer counts.
  chat.compactions.push_back(chat::Compaction{"b1", "s", "m399", 1, 1});
  // Two errors, because the turn's context is tried in two ways and both have to fail.
  give_replies({testing::error_reply("no provider"), testing::error_reply("no provider")});
  // Five bytes are 2 tokens, and a window of 16386 leaves exactly 2 beside the reserve of 16384,
  // so no request is made.
  const PreTurnCompactionInput fits{chat, bot, {}, "12345", {}, 16386, turn_compaction_settings(f.app())};
  EXPECT_FALSE(compact(fits));
  EXPECT_EQ(provider->call_count(), 0u);
  chat::Chat whole = chat;
  // Without the checkpoint the context is built from the full transcript, which gives the
  // compaction something to summarize.
  whole.compactions.clear();
  const std::vector<agent::AgentMessage> context =
      build_transcript_context(f.app(), files, whole, bot, f.home(), std::nullopt);
  // The window leaves a budget of 1 token, which the prompt's 2 tokens already exceed before the
  // context is counted.
  const PreTurnCompactionInput over{chat, bot, context, "12345", {}, 16385, turn_compaction_settings(f.app())};
  EXPECT_FALSE(compact(over));
  // The turn's own conversation asked first, then the summariser.
  ASSERT_EQ(provider->call_count(), 2u);
  // The first request carries the turn's own prompt, which shows that it went out as part of the
  // turn's conversation.
  EXPECT_EQ(provider->calls()[0].request.system_prompt.view(), "12345");
  EXPECT_NE(log.lines().back().find("compacting before the turn error=Summarization failed: no provider"),
            std::string::npos)
      << log.lines().back();
  // Still only the record from the first step: the failed attempt stored nothing.
  EXPECT_EQ(recorded(), 1u);
}

}  // namespace
}  // namespace zelto::turn
