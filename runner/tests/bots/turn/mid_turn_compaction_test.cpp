/*
 * Checks compaction in the middle of a turn, when the conversation has grown close to the model's
 * window. A table pins the size check itself; the fixture tests store long messages, build the
 * turn's context from them and run compact_mid_turn against a scripted model. An empty result
 * means that the turn goes on with the messages it has, and a value replaces its context. Failure,
 * a time limit and a stopped turn must all leave the chat without a new compaction record.
 */
#include "runner/src/bots/turn/mid_turn_compaction.hpp"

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
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;
using testing::ScriptedProvider;
using Replies = std::vector<std::vector<agent::AssistantEvent>>;

// Near means strictly more tokens than the window less the reserve, with bytes rounded up to
// tokens at four each. For a window of 200000 that is 183616 tokens: exactly 183616 * 4 bytes is
// not near, and one byte more makes 183617 tokens, which is.
TEST(NearContextWindow, EqualIsNotNear) {
  agent::CompactionSettings settings;
  struct Case {
    std::size_t prompt_bytes;
    std::uint64_t window, reserve;
    bool enabled, near;
  };
  // A reserve above the window leaves room for nothing and does not wrap around: one byte is
  // already near, while an empty prompt is not.
  const Case cases[] = {
      {183616 * 4, 200000, 16384, true, false},
      {183616 * 4 + 1, 200000, 16384, true, true},
      {10, 16384 + 3, 16384, true, false},  // 10 bytes are 3 tokens
      {10, 16384 + 2, 16384, true, true},
      {12, 16384 + 3, 16384, true, false},
      {13, 16384 + 3, 16384, true, true},   // 13 bytes are 4
      {1, 100, 16384, true, true},          // a reserve above the window
      {0, 100, 16384, true, false},
      {100000, 0, 16384, true, false},      // no window
      {100000, 100, 16384, false, false},   // off
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    settings.reserve_tokens = c.reserve;
    settings.enabled = c.enabled;
    // The last argument is empty, so the size comes from the prompt alone. The case's index is
    // printed on failure, since the cases have no names.
    EXPECT_EQ(is_near_context_window(settings, c.window, std::string(c.prompt_bytes, 'p'), {}), c.near) << i;
  }
}

// A chat whose stored messages are long enough for a window of 20000 to count as near, while one
// of 1000000 does not.
struct MidTurnCompactionTest : ::testing::Test {
  MidTurnCompactionTest() {
    bot = AppFixture::sample_bot("b1", "Ada");
    f.add_bot(bot);
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    // The memory flush would ask the same provider, using up scripted replies and upsetting the
    // request counts.
    f.set_variable("ZELTO_MEMORY_FLUSH", "0");
    testing::put_long_user_messages(f.app().store, "c1");
  }
  // Builds the context from the stored chat the way a turn does, with no fixed messages of the
  // test's own.
  std::vector<agent::AgentMessage> context() {
    return build_transcript_context(f.app(), files, *roster::find_chat(f.app(), "c1"), bot, f.home(), std::nullopt);
  }
  // The settings are worked out anew on each call, so a test sets ZELTO_COMPACTION first and calls
  // this afterwards.
  MidTurnFacts facts(std::shared_ptr<ScriptedProvider> provider, std::uint64_t window) {
    MidTurnFacts m;
    m.chat_id = "c1";
    m.bot = bot;
    m.provider = provider;
    m.settings = compaction_settings_for_model(f.app(), window);
    m.settings.chunk_tokens = 0;  // one summary request
    m.context_window = window;
    return m;
  }

  testing::TestLoop loop;
  AppFixture f;
  testing::FakeAttachmentFiles files;
  roster::Bot bot;
};

TEST_F(MidTurnCompactionTest, MidTurnCompactsOnlyNearTheWindow) {
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
  const agent::AgentContext context{agent::SharedText("prompt"), this->context(), {}, {}};
  testing::LogCapture log("info");

  // Not near, off, no window, or a cancelled turn: no change.
  EXPECT_FALSE(loop.run(compact_mid_turn(f.app(), facts(provider, 1000000), context)));
  // A window of 0 means that the size is unknown, so nothing can be near it.
  EXPECT_FALSE(loop.run(compact_mid_turn(f.app(), facts(provider, 0), context)));
  MidTurnFacts cancelled = facts(provider, 20000);
  cancelled.turn_cancel.cancel();
  EXPECT_FALSE(loop.run(compact_mid_turn(f.app(), cancelled, context)));
  f.set_variable("ZELTO_COMPACTION", "0");
  EXPECT_FALSE(loop.run(compact_mid_turn(f.app(), facts(provider, 20000), context)));
  EXPECT_EQ(provider->call_count(), 0u);

  // The pending-input step's change is passed on.
  MidTurnFacts pending = facts(provider, 20000);
  // Compaction is still switched off here, so the difference can come only from this step.
  // Dropping the last message makes it visible in the count.
  pending.pending_input = [](std::vector<agent::AgentMessage> messages) -> Task<std::vector<agent::AgentMessage>> {
    messages.pop_back();
    co_return messages;
  };
  const auto changed = loop.run(compact_mid_turn(f.app(), pending, context));
  // A change made by the step alone is enough for a new context to be returned, even though
  // nothing was compacted.
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->messages.size(), context.messages.size() - 1);

  // Removing the variable brings back the default, which is on.
  f.set_variable("ZELTO_COMPACTION", std::nullopt);
  const auto compacted = loop.run(compact_mid_turn(f.app(), facts(provider, 20000), context));
  ASSERT_TRUE(compacted);
  // The messages shrink to three while the system prompt is carried over unchanged.
  EXPECT_EQ(compacted->messages.size(), 3u);
  EXPECT_EQ(compacted->system_prompt.view(), "prompt");
  bool logged = false;
  for (const auto& line : log.lines()) logged |= line.find("compacted mid-turn bot=Ada chat=c1") != std::string::npos;
  EXPECT_TRUE(logged);
  // One record after all the runs above shows that only the last of them compacted.
  EXPECT_EQ(roster::find_chat(f.app(), "c1")->compactions.size(), 1u);
}

// An error from the model becomes a warning and an empty result, so the turn can go on with its
// messages as they were.
TEST_F(MidTurnCompactionTest, AFailedMidTurnCompactionKeepsTheMessages) {
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::error_reply("model down")});
  const agent::AgentContext context{agent::SharedText("prompt"), this->context(), {}, {}};
  testing::LogCapture log("warn");
  EXPECT_FALSE(loop.run(compact_mid_turn(f.app(), facts(provider, 20000), context)));
  // Stops the test here if nothing was logged, because back() on an empty list is undefined.
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("compacting mid-turn error="), std::string::npos);
}

// The limit is 120 seconds on the app's clock: after 119 the one request is still waiting, and one
// more second ends it with a warning. Stopping the turn at the same point ends it with no log
// line.
TEST_F(MidTurnCompactionTest, AStalledMidTurnSummaryEndsAtItsLimitOrWithTheTurn) {
  const agent::AgentContext context{agent::SharedText("prompt"), this->context(), {}, {}};
  struct Case {
    std::string name;
    bool stop_turn;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"the limit passes", false, {" WARN compacting mid-turn error=the summary request took longer than its limit"}},
      // A stopped turn ends the compaction at once, silently.
      {"the turn is stopped", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
    provider->hold();
    MidTurnFacts held = facts(provider, 20000);
    // Taken before the facts are handed over. Copies of a token share their state, so cancelling
    // this one reaches the running compaction.
    const CancellationToken turn = held.turn_cancel;
    testing::LogCapture log("warn");
    auto handle = loop.start(compact_mid_turn(f.app(), held, context));
    loop.run_until_idle();
    f.clock().advance(std::chrono::seconds(119));
    loop.run_until_idle();
    // The request went out once and is neither finished nor repeated one second before the limit.
    EXPECT_EQ(provider->call_count(), 1u);
    if (c.stop_turn) {
      turn.cancel();
    } else {
      f.clock().advance(std::chrono::seconds(1));
    }
    loop.run_until_idle();
    EXPECT_FALSE(loop.run(handle.join()));
    // Compares the whole log, so a stray warning after a stopped turn fails the test as much as a
    // missing one after the limit.
    EXPECT_EQ(log.lines(), c.logs);
    EXPECT_TRUE(roster::find_chat(f.app(), "c1")->compactions.empty());
  }
}

TEST_F(MidTurnCompactionTest, AStoppedTurnRecordsNoCompaction) {
  // The summary comes back after the turn was stopped.
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
  provider->hold();
  MidTurnFacts held = facts(provider, 20000);
  const CancellationToken turn = held.turn_cancel;
  const agent::AgentContext context{agent::SharedText("prompt"), this->context(), {}, {}};
  auto handle = loop.start(compact_mid_turn(f.app(), held, context));
  loop.run_until_idle();
  // Cancelled before the release, so a summary that is ready cannot be recorded for a turn that
  // has already ended.
  turn.cancel();
  provider->release();
  loop.run_until_idle();
  EXPECT_FALSE(loop.run(handle.join()));
  EXPECT_TRUE(roster::find_chat(f.app(), "c1")->compactions.empty());
}

}  // namespace
}  // namespace zelto::turn
