/*
 * Tests stopping a chat's work and compacting a bot's context on request. A fake provider builder
 * and a fake compaction are plugged into the methods, so the tests can see which bot was chosen,
 * decide the outcome, or hold a compaction open until it is cancelled. A compaction has to get
 * past the parameter, bot and provider checks and then the chat's turn gate before the fake
 * records it. An empty record therefore means that the call was refused or is still waiting.
 */
#include "runner/src/api/local_api/chat_work_methods.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/spawn.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/tests/support/api_dispatch.hpp"

namespace zelto::local_api {
namespace {

namespace outcome = agent::compaction_outcome;

// What the fake compaction was asked to work on, noted once per run.
struct Compaction {
  std::string chat_id;
  std::string bot_id;
};

class ChatWorkMethods : public ::testing::Test {
 protected:
  // Hands over lambdas that capture this, so they read the fields below at the time of a call and
  // a test can change the outcome between calls. Bots "a" and "b" are assigned to this Device,
  // "far" is not.
  ChatWorkMethods() {
    ChatCompaction compaction;
    compaction.provider = [this](app::App&, const roster::Bot&) -> Result<std::shared_ptr<const agent::Provider>> {
      if (provider_error) return fail(*provider_error);
      // A null provider is enough here, because the fake compaction leaves that parameter unnamed
      // and unused.
      return std::shared_ptr<const agent::Provider>();
    };
    compaction.compact = [this](std::shared_ptr<app::App>, chat::Chat chat, roster::Bot bot,
                                std::shared_ptr<const agent::Provider>,
                                CancellationToken cancel) -> Task<agent::CompactionOutcome> {
      // Recorded before anything can suspend, so a stalled compaction is visible to the test too.
      compactions.push_back({chat.meta.id, bot.id});
      if (stall) {
        // Resumes only through cancellation, so a stalled call cannot finish by itself.
        co_await cancel.cancelled();
        co_return outcome::Failed{"Summarization aborted"};
      }
      co_return next;
    };
    methods.add(chat_work_methods(std::move(compaction)));
    api.fixture.give_machine_record();
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"a", "Ann"}, {"b", "Bo"}}) {
      roster::Bot bot = testing::AppFixture::sample_bot(id, name);
      bot.runner_id = api.fixture.device_id();
      api.fixture.add_bot(bot);
    }
    roster::Bot far = testing::AppFixture::sample_bot("far", "Far");
    far.runner_id = "other-device";
    api.fixture.add_bot(far);
    api.fixture.add_chat(testing::AppFixture::sample_chat("g1", {"b", "a", "far"}));
    // The owner "a" is deliberately not the first bot: choosing the owner and choosing the first
    // bot give different results here, while g1 has no owner and starts with "b".
    chat::Chat owned = testing::AppFixture::sample_chat("g2", {"b", "a"});
    owned.meta.owner_bot_id = "a";
    api.fixture.add_chat(owned);
    api.fixture.add_chat(testing::AppFixture::sample_chat("empty", {}));
    api.fixture.take_events();
  }

  std::string call(std::string method, std::string_view params) {
    return testing::call_method(api.loop, methods, api.fixture.shared_app(), std::move(method),
                                json::parse(params).value());
  }

  testing::ApiDispatch api;
  // Separate from the registry behind api.call, because this one holds the fakes.
  MethodRegistry methods;
  std::vector<Compaction> compactions;
  // By default a call that passes the checks ends in "Nothing to compact yet", which the tests use
  // as the sign that it got through.
  agent::CompactionOutcome next = outcome::NothingToCompact{};
  std::optional<std::string> provider_error;
  bool stall = false;
};

TEST_F(ChatWorkMethods, StopAnswersNullForAnyChat) {
  EXPECT_EQ(call("chats.stop", R"({})"), "error: missing chat_id");
  // An unknown chat is not an error, and neither is a chat with nothing running.
  EXPECT_EQ(call("chats.stop", R"({"chat_id":"nope"})"), "null");
  EXPECT_EQ(call("chats.stop", R"({"chat_id":"g1"})"), "null");
}

TEST_F(ChatWorkMethods, CompactChecksInOrderAndChoosesTheBot) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"bot_id":"a"})", "error: missing chat_id"},
      {R"({"chat_id":"nope","bot_id":"a"})", "error: Unknown chat"},
      {R"({"chat_id":"empty"})", "error: The chat has no bot"},
      {R"({"chat_id":"g1","bot_id":"zz"})", "error: Unknown bot"},
      {R"({"chat_id":"g1","bot_id":"far"})", "error: Far runs on another Runner; compact it there"},
      {R"({"chat_id":"g1"})", "error: Nothing to compact yet"},
      {R"({"chat_id":"g2"})", "error: Nothing to compact yet"},
      {R"({"chat_id":"g2","bot_id":"b"})", "error: Nothing to compact yet"},
  };
  for (const auto& [params, answer] : cases) EXPECT_EQ(call("chats.compact", params), answer) << params;
  // Of the eight rows, the three that passed the checks reached the compaction. The indexes below
  // rely on that count.
  ASSERT_EQ(compactions.size(), 3u);
  EXPECT_EQ(compactions[0].bot_id, "b");  // the first bot of a chat without owner
  EXPECT_EQ(compactions[1].bot_id, "a");  // the owner
  EXPECT_EQ(compactions[2].bot_id, "b");
  EXPECT_TRUE(api.fixture.take_event_names().empty());

  next = outcome::Failed{"Summarization failed"};
  // The text of a failed compaction becomes the error as it stands, and no notice is posted.
  EXPECT_EQ(call("chats.compact", R"({"chat_id":"g2"})"), "error: Summarization failed");
  EXPECT_TRUE(api.fixture.take_event_names().empty());
}

// A provider that cannot be built is the answer at once, even while a turn
// holds the chat's gate: the call never waits for it.
TEST_F(ChatWorkMethods, AProviderThatCannotBeBuiltAnswersBeforeTheTurnGate) {
  // The gate is looked up by chat id, so holding it here plays the part of a running turn in g2.
  auto gate = jobs::chat_turn_gate(api.fixture.app(), "g2");
  std::optional<AsyncMutexGuard> turn = gate->try_lock();
  ASSERT_TRUE(turn);
  provider_error = "Grok is not connected";
  EXPECT_EQ(call("chats.compact", R"({"chat_id":"g2"})"), "error: Grok is not connected");
  EXPECT_TRUE(compactions.empty());
  EXPECT_TRUE(api.fixture.take_event_names().empty());
}

TEST_F(ChatWorkMethods, WithoutAMachineRecordEveryBotIsElsewhere) {
  // Without a record there is no Device id to match a bot's Runner against, so even Ann, who was
  // local a moment ago, is refused.
  api.fixture.app().machine.with_lock([](auto& machine) { machine.reset(); });
  EXPECT_EQ(call("chats.compact", R"({"chat_id":"g2"})"), "error: Ann runs on another Runner; compact it there");
}

TEST_F(ChatWorkMethods, ACompactionPostsItsNoticeAndAnswersTheTokens) {
  agent::CompactionResult result;
  result.tokens_before = 12345;
  next = outcome::Compacted{result};
  // The answer has the exact count, while the notice shortens 12345 to 12k.
  EXPECT_EQ(call("chats.compact", R"({"chat_id":"g2"})"), R"({"tokens_before":12345})");
  const auto events = api.fixture.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("Compacted Ann's context: 12k tokens summarized."), std::string::npos) << events[0];
}

TEST_F(ChatWorkMethods, CompactWaitsForTheTurnGateAndStopCancelsIt) {
  auto gate = jobs::chat_turn_gate(api.fixture.app(), "g2");
  std::optional<AsyncMutexGuard> turn = gate->try_lock();
  ASSERT_TRUE(turn);
  stall = true;
  std::optional<std::string> answer;
  MethodCall request{api.fixture.shared_app(), json::parse(R"({"chat_id":"g2"})").value(), "chats.compact"};
  // The lambda captures nothing, because its closure is gone once this statement ends while the
  // coroutine may still be suspended. Parameters live in the coroutine frame, and the two
  // references point to objects that outlive the run.
  spawn_detached(api.loop.executor(), [](const MethodRegistry& m, MethodCall c,
                                         std::optional<std::string>& out) -> Task<void> {
    out = testing::outcome_text(co_await dispatch_api_request(m, std::move(c)));
  }(methods, std::move(request), answer));
  api.loop.run_until_idle();
  EXPECT_TRUE(compactions.empty());  // waits while the turn holds the gate
  turn.reset();
  api.loop.run_until_idle();
  ASSERT_EQ(compactions.size(), 1u);
  // The compaction has begun but stalls, so there is no answer yet.
  EXPECT_FALSE(answer);
  EXPECT_EQ(call("chats.stop", R"({"chat_id":"g2"})"), "null");
  api.loop.run_until_idle();
  EXPECT_EQ(answer, "error: Summarization aborted");
  // The test gave up its own lock earlier, so this shows that the cancelled compaction let go of
  // the gate as well.
  EXPECT_FALSE(gate->is_locked());
}

TEST(CompactedNotice, CountsAreShort) {
  // Below a thousand the count is written out, thousands have no decimals, and millions keep one:
  // 2,345,678 becomes 2.3M.
  EXPECT_EQ(compacted_notice("Ann", 999), "Compacted Ann's context: 999 tokens summarized.");
  EXPECT_EQ(compacted_notice("Ann", 12345), "Compacted Ann's context: 12k tokens summarized.");
  EXPECT_EQ(compacted_notice("Ann", 2'345'678), "Compacted Ann's context: 2.3M tokens summarized.");
}

// The registered method compacts with the bot's own provider: one that is
// not connected is the call's error, and nothing is posted.
TEST(ChatCompactMethod, CompactsWithTheBotsOwnProvider) {
  // Uses the registry of ApiDispatch instead of the fixture above, whose fakes would hide the real
  // provider lookup.
  testing::ApiDispatch api;
  api.fixture.give_machine_record();
  roster::Bot bot = testing::AppFixture::sample_bot("a", "Ann");
  bot.runner_id = api.fixture.device_id();
  api.fixture.add_bot(bot);
  api.fixture.add_chat(testing::AppFixture::sample_chat("g1", {"a"}));
  api.fixture.take_events();
  const std::string answer = api.call("chats.compact", R"({"chat_id":"g1"})");
  EXPECT_TRUE(answer.starts_with("error: ")) << answer;
  EXPECT_NE(answer.find("not connected"), std::string::npos) << answer;
  EXPECT_TRUE(api.fixture.take_events().empty());
}

}  // namespace
}  // namespace zelto::local_api
